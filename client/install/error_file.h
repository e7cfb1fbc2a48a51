#pragma once

// The installer's error report written into a file its caller made for it: the desktop, which
// cannot read the output of an installer the system started elevated on a console of its own,
// hands it an empty file of its own and reads the report back from it.

#include <filesystem>
#include <string_view>

#include "core/result/result.h"

namespace korvel::install {

// Writes `report` (cut at the file use's bound) into the file at `path`. An elevated installer
// must not become a way to write where its caller points: the file is refused unwritten unless it
// is there already, a regular file and no symbolic link, empty, on a file system that stores
// files (never the kernel's settings of /proc or /sys), this account's or root's (only the
// account's that raised this program to root, when one did: handed_file.h), as its folder is, and
// neither of them writable by another account.
Status<> write_error_file(const std::filesystem::path& path, std::string_view report);

}  // namespace korvel::install
