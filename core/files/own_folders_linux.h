#pragma once

// The door's rule for a path's folders being the user's own, shared by its POSIX bodies: where it
// holds, a link of the user's own in them is followed; elsewhere it is not (file_use.h's
// FileLinks::followed_in_own_folders).

#include <filesystem>

#include "core/files/open_file.h"

namespace korvel::files::detail {

// Whether nobody but this account (or root) may change what the holding folder holds: the folder
// and every folder above it are this account's or root's, nobody else may write the folder, and
// any above it others may write is sticky (so nobody else can rename what is in it). `opened` is
// the status the holding folder was opened with: a folder moved meanwhile fails the rule.
bool only_mine_to_change(const std::filesystem::path& folder, const FileStatus& opened);

}  // namespace korvel::files::detail
