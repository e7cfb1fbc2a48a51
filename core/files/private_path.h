#pragma once

// Who may have written a settings file that holds a token or a trusted identity. The rule is the
// one OpenSSH applies to its own files: the file and the folder that holds it belong to this
// account (or to root) and are writable by nobody else. Otherwise another account could have
// put in a token or a node identity of its choosing.

#include <array>
#include <filesystem>
#include <span>

#include "core/files/file_use.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::files {

// Checks the status of what is at `path` against the rule (account.h: this account or root; a
// folder is judged by others_may_write_folder, folder_writers.h). The error names the path and
// the fix in this system's words (owner_fix, others_write_removal).
Status<> check_private(const FileStatus& status, const std::filesystem::path& path);

// The folders of the programs' own that hold a token, a key or a program the user's service
// runs, opened for `use` (a programs_private row of file_uses.h) in order, whether they are new or
// already there: a missing one is made 0700 (its missing ancestors 0755), and one that another
// account made, that group or others may write, that is a link or not a folder is refused in
// Folder::open's words before anything in it is used. Nothing is tightened and then used: a folder
// another account could write may hold what that account put there.
Status<> open_private_folders(std::span<const std::filesystem::path> folders, const FolderUse& use);

// A node kept on this machine: its folder ("local-node" in the desktop's data folder, which sets
// it up with `korvel local-node setup --dir` and runs it), and in it the folder of its settings
// ("config") and of its programs ("bin"), in that order: the folders both programs make private
// before they read the settings or run the programs.
std::array<std::filesystem::path, 3> node_folders(const std::filesystem::path& dir);

// The folders of a node kept on this machine opened by the rule of open_private_folders, as both
// programs open them before they read its settings or run its programs: the folder that holds it
// (the desktop's data folder), then node_folders(dir).
Status<> open_node_folders(const std::filesystem::path& dir);

}  // namespace korvel::files
