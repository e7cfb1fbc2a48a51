#pragma once

// A shared module built beside the program and loaded only when its code is needed, so that a
// run that never needs it never loads it or the libraries it brings. Code loaded into the
// process runs as the user: a module is taken only from a path the program itself names (the
// folder of the running program), never from a search path or outside input, and only when the
// checks below hold for the open file that is then loaded.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace korvel::files {

// `file_name` in the folder of the running program; the error's cause is the system's text.
Result<std::filesystem::path> beside_running_program(std::string_view file_name);

// Loads the module at `path` (it stays loaded for the life of the process) and answers the
// address of its `entry` symbol, null when it has none. The file is opened without following a
// symbolic link and refused unless it is a regular file of the program's owner (or root) that no
// other account may write to, in a folder of the same kind. An error is the cause alone (the
// path is not absolute, the system's or the loader's text, or which check failed), for the
// caller to put under its own message.
Result<void*> load_program_module(const std::filesystem::path& path, const char* entry);

}  // namespace korvel::files
