#pragma once

// Who may write a folder of the programs' own: the one rule both programs hold their folders to
// (Folder::open for programs_private and programs_shared folders, check_private_folder, the
// folders a link is followed in, and the folders on the way to a program the programs run).

#include <string>
#include <string_view>

#include "core/files/open_file.h"

namespace korvel::files {

// Whether anyone but its owner may write the folder `status` describes: others may, or a group
// may that is not the private group (private_group.h) of this account, which owns the folder. A
// folder of the user's that only the user's private group may also write is the user's alone, as
// a 0700 one is; the owner itself is judged by the use's owner rule.
bool others_may_write_folder(const FileStatus& status);

// The fix a refusal of a folder others may write offers for `path`, in this system's words:
// "remove that access with `chmod go-w {path}` once you have checked what it holds" on Linux; on
// Windows the same with `icacls {path} /inheritance:r` and the owner's grant alone.
std::string others_write_fix(std::string_view path);

// The command that takes write access away from all but the owner of what is at `path`, in this
// system's words: "chmod go-w {path}" on Linux; on Windows "icacls \"{path}\" /inheritance:r
// /grant:r \"%USERNAME%:(OI)(CI)F\"" for a folder (its grant passed on to what it holds), the
// same with "%USERNAME%:F" for a file.
std::string others_write_removal(std::string_view path, FileKind kind);

}  // namespace korvel::files
