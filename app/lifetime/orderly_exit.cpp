#include "app/lifetime/orderly_exit.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/connection/runtime.h"
#include "app/local_node/local_runtime.h"
#include "app/shell/single_instance.h"
#include "app/state/app_state.h"
#include "app/waits/task_pool.h"
#include "app/windows/detached_windows.h"

namespace korvel::app {

namespace {

// How long the network thread may take to finish the coroutines of the connections just ended;
// what still runs past it is dropped unfinished.
constexpr std::chrono::seconds kNetworkDrainLimit{3};
// How long the end waits for the removal of this run's staged clipboard files: on a healthy disk
// it takes milliseconds, and a staging folder that stopped answering must not use up the end's
// grace.
constexpr std::chrono::milliseconds kStagingsRemovalLimit{1000};

// Tells every connection and listener on the network thread to end; their coroutines finish
// there. A connect under way is superseded, so that it installs nothing.
void end_connections(AppState& state) {
  (void)state.connection.begin_attempt();
  state.connection.disconnect();
  std::vector<std::string> profiles;
  state.background.visit([&](const std::string& profile, const BackgroundConnection&) {
    profiles.push_back(profile);
  });
  for (const std::string& profile : profiles) (void)state.background.close(profile);
  state.github_app_setup.cancel();
}

}  // namespace

void end_application(const RunningParts& parts) {
  EndDeadline& end = parts.end;
  end.step("the end of the single-instance listener");
  if (parts.instance) parts.instance->end_of_taking()();
  end.step("the save of the torn-out windows");
  save_torn_out_windows_at_exit(parts.windows);
  end.leave_with(nullptr);
  end.step("the end of the application's scope");
  parts.state.application.end();
  end.step("the end of the single-instance listener's threads");
  parts.instance.reset();
  end.step("the end of the connections");
  end_connections(parts.state);
  end.step("the end of the outside waits");
  parts.state.end_outside_waits();
  if (parts.pool) parts.pool->stop_blocking_calls();
  end.step("the tasks under way");
  parts.pool.reset();
  end.step("the removal of this run's staged clipboard files");
  remove_stagings_at_end(*parts.state.clipboard_stagings, parts.state.named_paths,
                         kStagingsRemovalLimit);
  end.step("the end of the connections the tasks made");
  end_connections(parts.state);
  end.step("the local node's supervision");
  if (parts.state.local_runtime) parts.state.local_runtime->stop_on_exit();
  end.step("the network thread");
  if (parts.state.runtime) parts.state.runtime->drain_and_stop(kNetworkDrainLimit);
}

}  // namespace korvel::app
