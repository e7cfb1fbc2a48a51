#pragma once

// The application's end, once its shell has stopped reading commands: every part that runs on
// is ended here, in one stated order, before the threads and runtimes it posts to go away.

#include <memory>

#include "app/lifetime/end_deadline.h"

namespace korvel::app {

class AppState;
class SingleInstance;
class TaskPool;
struct WindowsContext;

// What still runs when the shell returns, each ended and dropped by end_application().
struct RunningParts {
  AppState& state;
  // Hands a later start's arguments to the shell.
  std::unique_ptr<SingleInstance>& instance;
  // The in_task_pool commands under way.
  std::unique_ptr<TaskPool>& pool;
  // The torn-out windows still open, saved with the bounds they have at the end.
  const WindowsContext& windows;
  // The end's deadline, told of each step as it begins.
  EndDeadline& end;
};

// First no later start is handed over (one connected meanwhile is closed unanswered, and tries
// again). Then the torn-out windows still open are saved as they are now, and in this order: the
// single-instance listener's threads end, once the application's scope has ended the UI calls of
// a start handed over just before; the connections (the current one, the background profiles, the
// GitHub App set-up's listener) end, which fails the replies tasks wait for; the blocking calls
// (HTTP) stop and the changes waiting at a store folder's lock fail, which fails the calls tasks
// wait for; the tasks under way finish and answer, and what they connected meanwhile ends too;
// the local node's supervision stops; the network thread runs until its coroutines have seen their
// ends (a bounded wait), then stops with its pools. The shell and the state outlive this call.
// Each step is named to the end's deadline as it begins; once the windows are saved, the
// deadline's last words save nothing more.
void end_application(const RunningParts& parts);

}  // namespace korvel::app
