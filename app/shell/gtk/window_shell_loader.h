#pragma once

// Opens the windowed shell: loads the window shell module from the folder of the running program
// (see window_shell_module.h) and makes the shell on this machine's display.

#include <filesystem>
#include <memory>

#include "app/context/app_context.h"
#include "app/log/app_log.h"
#include "app/shell/gtk/gtk_shell.h"
#include "core/result/result.h"

namespace korvel::app {

struct WindowShellModule;

// Loads the module at `path` (once; it stays loaded for the life of the process), checked as
// local_boundary::load_program_module checks it, and checks that it is a window shell module of
// this build.
Result<const WindowShellModule*> load_window_shell_module(const std::filesystem::path& path);

// The shell, or why there is none: the module beside the program cannot be loaded, or no display
// can be opened.
Result<std::unique_ptr<GtkShell>> open_window_shell(const GeneratedContext& context, AppLog& log,
                                                    bool trace);

}  // namespace korvel::app
