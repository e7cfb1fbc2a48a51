#pragma once

// A command's call on a path named from outside (the page's, a peer's, the user's), waited for in
// the command's scope without holding its worker: the call runs through NamedPathCalls
// (core/threads/named_path_calls.h), on a thread the program's end leaves, and the task parks
// until the first of its answer, its deadline and the scope's end. The deadline is the call's own
// run's: past it the answer is no_answer_text(limit); a call waiting for a place behind calls
// that come back waits on; at the scope's end, the scope's text ("the application is closing").
// A late answer is dropped with the state it shares with the wait.
//
// The deadlines of the desktop's calls on such paths, each the whole call's:
// - a look (a stat, the file dialog's default path): 2 s, a healthy file system's look takes
//   milliseconds even over a network, and the user waits for what follows;
// - a walk of pasted files or a write of a saved file: 20 s, room for a large folder or file on a
//   slow network mount, where a hung one is still told apart from a slow one.

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/waits/task_wait.h"
#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

inline constexpr std::chrono::milliseconds kNamedPathLookLimit{2000};
inline constexpr std::chrono::milliseconds kNamedPathWorkLimit{20000};

// The answer of `call` (a `Result<T>()` that must only touch what it owns) made through `calls`:
// its own value or error, no_answer_text(limit) once it ran `limit` without answering, the words
// of its refusal while it waited for a place (NamedPathCalls::next_look), or the scope's end.
template <class T, class Call>
Result<T> named_path_call(NamedPathCalls& calls, WaitScope& scope, std::chrono::milliseconds limit,
                          Call call) {
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  struct Shared {
    std::mutex mutex;
    TaskCondition answered;
    std::optional<TaskClock::time_point> began;
    std::optional<Result<T>> answer;
    Error no_memory{std::string(kNoMemoryForTheCallText)};
  };
  auto shared = std::make_shared<Shared>();
  auto started = calls.start(
      [shared, call = std::move(call)]() mutable {
        {
          const std::lock_guard lock(shared->mutex);
          shared->began = TaskClock::now();
        }
        // Its waiter looks again: the call's own bound counts from here.
        shared->answered.notify_all();
        std::optional<Result<T>> answer(answer_of_call<T>(call, shared->no_memory));
        {
          const std::lock_guard lock(shared->mutex);
          shared->answer = std::move(answer);
        }
        shared->answered.notify_all();
      },
      limit);
  if (!started) return std::move(started.error());
  auto until = TaskClock::now() + limit;
  std::unique_lock lock(shared->mutex);
  std::optional<TaskClock::time_point> seen;
  for (;;) {
    shared->answered.wait_until(
        lock, until, [&] { return shared->answer.has_value() || shared->began != seen; }, &scope);
    if (shared->answer) return std::move(*shared->answer);
    const auto began = shared->began;
    seen = began;
    lock.unlock();
    if (auto ended = scope.end_text()) {
      calls.withdraw(*started);
      return Error{std::move(*ended)};
    }
    auto look = calls.next_look(*started, began, limit, TaskClock::now());
    if (look.refusal) return Error{std::move(*look.refusal)};
    until = look.until;
    lock.lock();
  }
}

}  // namespace korvel::app
