#include "app/shell/gtk/engine_processes.h"

#include <algorithm>
#include <string_view>
#include <thread>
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

// The engine's processes this run started, and every process below them, taken together
// before any is ended: a sandbox's launcher ended first would leave the launcher inside it,
// with a page's process, to the system's first process, no longer found below this one.
std::vector<files::ProcessId> this_runs_engine_processes() {
  const files::ProcessId self = files::this_process();
  const std::vector<platform::ProcessEntry> processes = platform::list_own_processes();
  std::vector<files::ProcessId> found;
  const auto taken = [&found](files::ProcessId pid) {
    return std::find(found.begin(), found.end(), pid) != found.end();
  };
  for (const platform::ProcessEntry& entry : processes) {
    if (entry.parent == self && engine_process(entry.name)) found.push_back(entry.pid);
  }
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

}  // namespace

int end_this_runs_engine_processes() {
  const std::vector<files::ProcessId> ending = this_runs_engine_processes();
  for (const files::ProcessId pid : ending) {
    platform::end_process(pid, platform::EndRequest::force);
  }
  return static_cast<int>(ending.size());
}

int end_this_runs_engine_processes_left(std::chrono::milliseconds grace) {
  // The program's own end, on its main thread: nothing else waits for this thread meanwhile.
  constexpr std::chrono::milliseconds kLook{20};
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!this_runs_engine_processes().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kLook);
  }
  return end_this_runs_engine_processes();
}

}  // namespace korvel::app::engine
