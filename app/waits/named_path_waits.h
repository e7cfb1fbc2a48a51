#pragma once

// A command's call on a path named from outside (the page's, a peer's, the user's), waited for in
// the command's scope without holding its worker: the call runs through NamedPathCalls
// (core/threads/named_path_calls.h), on a thread the program's end leaves, and the task parks
// until the first of its answer, its deadline and the scope's end. Past the deadline the answer
// is no_answer_text(limit); at the scope's end, the scope's text ("the application is closing").
// A late answer is dropped with the state it shares with the wait.
//
// The deadlines of the desktop's calls on such paths, each the whole call's:
// - a look (a stat, the file dialog's default path): 2 s, a healthy file system's look takes
//   milliseconds even over a network, and the user waits for what follows;
// - a walk of pasted files or a write of a saved file: 20 s, room for a large folder or file on a
//   slow network mount, where a hung one is still told apart from a slow one.

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/waits/callback_wait.h"
#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

inline constexpr std::chrono::milliseconds kNamedPathLookLimit{2000};
inline constexpr std::chrono::milliseconds kNamedPathWorkLimit{20000};

// The answer of `call` (a `Result<T>()` that must only touch what it owns) made through `calls`.
template <class T, class Call>
Result<T> named_path_call(NamedPathCalls& calls, WaitScope& scope, std::chrono::milliseconds limit,
                          Call call) {
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  const auto deadline = TaskClock::now() + limit;
  // Whether the call found a place by its deadline: one that never did is answered as such, not
  // as a file system that did not answer.
  auto began = std::make_shared<std::atomic<bool>>(false);
  auto answer = await_callback<Result<T>>(
      [&](auto answered) {
        auto started = calls.start(
            [answered, began, call = std::move(call)]() mutable {
              began->store(true);
              try {
                answered(call());
              } catch (const std::exception& failure) {
                answered(Result<T>(Error{failure.what()}));
              }
            },
            deadline);
        if (!started) answered(Result<T>(std::move(started.error())));
      },
      deadline, &scope);
  if (answer) return std::move(*answer);
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  return Error{began->load() ? no_answer_text(limit) : calls.too_many_text()};
}

}  // namespace korvel::app
