#pragma once

// Who may have written a settings file that holds a token or a trusted identity. The rule is the
// one OpenSSH applies to its own files: the file and the folder that holds it belong to this
// account (or to root) and are writable by nobody else. Otherwise another account could have
// put in a token or a node identity of its choosing.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result/result.h"

namespace korvel::files {

// Checks what stat() said about `path` against the rule. The error names the path and the fix.
Status<> check_private(const struct stat& info, const std::filesystem::path& path);

// Checks the folder at `folder`; a folder that does not exist passes (nothing in it can be read).
Status<> check_private_folder(const std::filesystem::path& folder);

// Makes a folder of the program's own private before what it holds is used: one found writable
// by group or others is given `mode`. Answers whether it was changed; a folder that does not
// exist passes. One that is another account's, is not a folder, or cannot be changed is an
// error naming it.
Result<bool> tighten_own_folder(const std::filesystem::path& folder, mode_t mode);

// The one rule for folders of the program's own that hold a token, a key or a program the user's
// service runs, whether they are new or already there: a missing one is made 0700 (its missing
// ancestors as a store's are, make_store_folders), one found writable by group or others is made
// 0700 (tighten_own_folder), and one that is another account's, is not a folder or cannot be
// changed is an error naming it: nothing in it may be used. Taken in order; answers the folders
// that were found loose and made private. Error: "creating {folder}: {cause}", or
// tighten_own_folder's.
Result<std::vector<std::filesystem::path>> make_folders_private(
    std::span<const std::filesystem::path> folders);

// A node kept on this machine: its folder ("local-node" in the desktop's data folder, which sets
// it up with `korvel local-node setup --dir` and runs it), and in it the folder of its settings
// ("config") and of its programs ("bin"), in that order: the folders both programs make private
// before they read the settings or run the programs.
std::array<std::filesystem::path, 3> node_folders(const std::filesystem::path& dir);

}  // namespace korvel::files
