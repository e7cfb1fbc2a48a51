#pragma once

// The program's side of the GTK host: loads the window shell module from the folder of the
// running program (see app/shell/window_shell_module.h), and with the engine's environment and
// sandbox folders gives what app/shell/window_shell.h declares.

#include <filesystem>

#include "core/result/result.h"

namespace korvel::app {

struct WindowShellModule;

// Loads the module at `path` (once; it stays loaded for the life of the process), checked as
// local_boundary::load_program_module checks it, and checks that it is a window shell module of
// this build.
Result<const WindowShellModule*> load_window_shell_module(const std::filesystem::path& path);

}  // namespace korvel::app
