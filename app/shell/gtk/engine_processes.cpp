#include "app/shell/gtk/engine_processes.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/files/account.h"
#include "core/files/process_id.h"
#include "platform/processes.h"

namespace korvel::app::engine {
namespace {

// The sandbox's launcher, and the engine's own processes ("WebKitNetworkProcess",
// "WebKitWebProcess" unsandboxed), as the system keeps their names (at most 15 bytes).
bool engine_process(std::string_view name) {
  return name == "bwrap" || name.starts_with("WebKit");
}

// `found` and every process of `processes` below them, taken together before any of them is
// ended: a sandbox's launcher ended first would leave the launcher inside it, with a page's
// process, to the system's first process, no longer found below this one.
std::vector<files::ProcessId> with_those_below(
    std::vector<files::ProcessId> found, const std::vector<platform::ProcessEntry>& processes) {
  const auto taken = [&found](files::ProcessId pid) {
    return std::find(found.begin(), found.end(), pid) != found.end();
  };
  for (bool grew = !found.empty(); grew;) {
    grew = false;
    for (const platform::ProcessEntry& entry : processes) {
      if (entry.parent && taken(*entry.parent) && !taken(entry.pid)) {
        found.push_back(entry.pid);
        grew = true;
      }
    }
  }
  return found;
}

// Each is held as it was listed, all of them before any is ended, so that a number another
// process took since the list was read is sent nothing.
int end_at_once(const std::vector<files::ProcessId>& ending,
                const std::vector<platform::ProcessEntry>& processes) {
  std::vector<platform::ProcessHold> held;
  for (const platform::ProcessEntry& entry : processes) {
    if (std::find(ending.begin(), ending.end(), entry.pid) != ending.end()) {
      held.push_back(platform::ProcessHold::of(entry));
    }
  }
  for (platform::ProcessHold& process : held) (void)process.end(platform::EndRequest::force);
  return static_cast<int>(ending.size());
}

}  // namespace

int end_this_runs_engine_processes() {
  const files::ProcessId self = files::this_process();
  const std::vector<platform::ProcessEntry> processes = platform::list_own_processes();
  std::vector<files::ProcessId> started;
  for (const platform::ProcessEntry& entry : processes) {
    if (entry.parent == self && engine_process(entry.name)) started.push_back(entry.pid);
  }
  return end_at_once(with_those_below(std::move(started), processes), processes);
}

int end_this_runs_stopped_engine_processes() {
  const files::ProcessId self = files::this_process();
  const std::vector<platform::ProcessEntry> processes = platform::list_own_processes();
  const std::vector<files::ProcessId> engine = [&] {
    std::vector<files::ProcessId> started;
    for (const platform::ProcessEntry& entry : processes) {
      if (entry.parent == self && engine_process(entry.name)) started.push_back(entry.pid);
    }
    return with_those_below(std::move(started), processes);
  }();
  std::vector<files::ProcessId> stopped;
  for (const platform::ProcessEntry& entry : processes) {
    if (entry.stopped && std::find(engine.begin(), engine.end(), entry.pid) != engine.end()) {
      stopped.push_back(entry.pid);
    }
  }
  return end_at_once(with_those_below(std::move(stopped), processes), processes);
}

}  // namespace korvel::app::engine
