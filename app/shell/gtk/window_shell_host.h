#pragma once

// The program's side of the window shell: what the module asks of the program, answered from the
// generated context, the log and the program's JSON code.

#include <memory>

#include "app/shell/window_shell_module.h"

namespace korvel::app {

// `ends`: what the shell's start on its display answers to (app/shell/window_shell.h).
std::unique_ptr<WindowShellHost> make_window_shell_host(const GeneratedContext& context,
                                                        AppLog& log, const ShellStartEnds& ends);

}  // namespace korvel::app
