#pragma once

// The web engine's processes this run started: its network process and the sandbox's launchers
// (bubblewrap), each of which holds a page's process. An orderly end ends them with their windows;
// an end that the display holds past its grace cannot, and a page's process held by the same
// display would outlive the program until the display goes on. That end ends them at once.

#include <chrono>

namespace korvel::app::engine {

// Ends at once each process of this account that this process started and that is one of the
// engine's (by the name the system keeps for it), and every process below those (the launcher
// inside a sandbox and its page's process); how many were sent the end.
int end_this_runs_engine_processes();

// Once the engine was told to end: waits for those processes to end, within `grace`, then ends
// at once the ones still there (stopped, or slow); how many were.
int end_this_runs_engine_processes_left(std::chrono::milliseconds grace);

}  // namespace korvel::app::engine
