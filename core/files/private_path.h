#pragma once

// Who may have written a settings file that holds a token or a trusted identity. The rule is the
// one OpenSSH applies to its own files: the file and the folder that holds it belong to this
// account (or to root) and are writable by nobody else. Otherwise another account could have
// put in a token or a node identity of its choosing.

#include <sys/stat.h>

#include <filesystem>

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

}  // namespace korvel::files
