// The window shell of a build that has no window: the Windows build, where no web view can be had
// (its system's web view comes with an SDK and a runtime the build has no way to take). Such a
// program is the back end with its headless shell; a start that asks for a window is refused in
// words, and there is no engine whose environment or leftovers would need tending.
#include "app/shell/window_shell.h"

namespace korvel::app {

std::vector<std::string> remove_window_engine_environment() {
  return {};
}

int name_window_engine_signal() {
  return 0;
}

namespace {

Error no_window() {
  return Error(
      "this build of korvel_app has no window (no web view can be had for it here): start it "
      "with --headless, where commands, answers and events are JSON lines on its standard "
      "streams");
}

}  // namespace

// No window opens, so there is no display to settle: the start's instance is its session's.
Result<platform::ReachedDisplay> settle_display_for_window() {
  return no_window();
}

Result<OpenedWindowShell> open_window_shell(const GeneratedContext&, AppLog&, bool,
                                            const Result<platform::ReachedDisplay>&,
                                            const std::optional<std::filesystem::path>&,
                                            const ShellStartEnds&) {
  return no_window();
}

std::vector<std::string> remove_window_engine_leftovers(const std::filesystem::path&) {
  return {};
}

std::vector<std::string> remove_ended_runs_engine_leftovers(const std::filesystem::path&) {
  return {};
}

void end_window_engine_processes() {}

EngineProcessesOutlived::~EngineProcessesOutlived() = default;

}  // namespace korvel::app
