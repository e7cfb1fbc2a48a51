#pragma once

// A wait for work started elsewhere that answers once through a callback (a dialog the user
// answers, work carried over to the user-interface thread). The work is started with the callback
// and may call it from any thread, at any time, also after the wait has ended (the answer then
// goes nowhere); the wait is a task wait of `scope` (it holds no worker) and ends at the first of
// the answer, the deadline and the scope's end.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/waits/task_wait.h"

namespace korvel::app {

// `start` is called at once with the callback, a copyable `void(T)`. The answer, or none when the
// deadline passed or the scope ended first.
template <class T, class Start>
std::optional<T> await_callback(Start&& start, TaskClock::time_point deadline, WaitScope* scope) {
  struct Shared {
    std::mutex mutex;
    TaskCondition answered;
    std::optional<T> answer;
  };
  auto shared = std::make_shared<Shared>();
  std::forward<Start>(start)([shared](T answer) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->answer) return;
      shared->answer = std::move(answer);
    }
    shared->answered.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->answered.wait_until(
      lock, deadline, [&] { return shared->answer.has_value(); }, scope);
  return std::move(shared->answer);
}

}  // namespace korvel::app
