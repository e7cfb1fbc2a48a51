#pragma once

// The web engine's processes this run started: its network process and the sandbox's launchers
// (bubblewrap), each of which holds a page's process. An orderly end ends them with their windows;
// an end that the display holds past its grace cannot, and a page's process held by the same
// display would outlive the program until the display goes on. That end ends them at once.

namespace korvel::app::engine {

// Ends at once each process of this account that this process started and that is one of the
// engine's (by the name the system keeps for it), and every process below those (the launcher
// inside a sandbox and its page's process); how many were sent the end.
int end_this_runs_engine_processes();

// Once the engine has told its processes to end (the shell's end): ends at once each of those
// that is stopped (it would take no step until let go on, its end included) and every process
// below it; those running end by themselves. How many were sent the end.
int end_this_runs_stopped_engine_processes();

}  // namespace korvel::app::engine
