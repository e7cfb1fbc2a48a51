#include "app/shell/gtk/engine_processes.h"

#include <string_view>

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

}  // namespace

int end_this_runs_engine_processes() {
  const files::ProcessId self = files::this_process();
  int ended = 0;
  for (const platform::ProcessEntry& entry : platform::list_own_processes()) {
    if (entry.parent != self || !engine_process(entry.name)) continue;
    platform::end_process(entry.pid, platform::EndRequest::force);
    ++ended;
  }
  return ended;
}

}  // namespace korvel::app::engine
