#pragma once

// A command's call on a path named from outside (the user's, an agent's), waited for on the
// command's loop without holding it: the call runs through the scope's NamedPathCalls
// (core/threads/named_path_calls.h), on a thread nobody joins, and the loop looks at its answer
// every few milliseconds until the answer, the deadline or the scope's end. A late answer is
// dropped with the slot it shares with the wait. So a tool server whose call names a path on a
// file system that stopped answering answers that call in words at its deadline, and its other
// calls meanwhile.
//
// Starting is a plain function and the wait takes its call by reference: GCC 12 mishandles
// temporaries and by-value class parameters of coroutines.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "client/scope/command_scope.h"
#include "core/result/result.h"
#include "core/threads/named_path_calls.h"

namespace korvel::scope {

// How often the loop looks whether the call has answered.
inline constexpr std::chrono::milliseconds kNamedPathLook{10};
// A look at a folder a tool names: a healthy file system answers in milliseconds.
inline constexpr std::chrono::milliseconds kNamedPathLookLimit{3000};
// A read of a window of a file a tool names (a few megabytes), from a slow mount too.
inline constexpr std::chrono::milliseconds kNamedPathReadLimit{20000};

template <class T>
struct NamedPathSlot {
  std::mutex mutex;
  std::optional<Result<T>> answer;
};

// Starts `call` (a `Result<T>()`) through the scope's calls; its slot, or why it was refused.
template <class T, class Call>
Result<std::shared_ptr<NamedPathSlot<T>>> start_named_path_call(CommandScope& scope, Call call) {
  auto slot = std::make_shared<NamedPathSlot<T>>();
  auto started = scope.named_paths().start([slot, call = std::move(call)]() mutable {
    std::optional<Result<T>> answer;
    try {
      answer.emplace(call());
    } catch (const std::exception& failure) {
      answer.emplace(Error{failure.what()});
    }
    const std::lock_guard lock(slot->mutex);
    slot->answer = std::move(answer);
  });
  if (!started) return std::move(started.error());
  return slot;
}

// The call's answer, no_answer_text(limit) past `limit`, or the scope's error once it ended.
template <class T>
boost::asio::awaitable<Result<T>> await_named_path_call(CommandScope& scope,
                                                        std::shared_ptr<NamedPathSlot<T>>& slot,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      const std::lock_guard lock(slot->mutex);
      if (slot->answer) co_return std::move(*slot->answer);
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return Error{no_answer_text(limit)};
    if (auto paused = co_await scope.pause(kNamedPathLook); !paused) {
      co_return std::move(paused.error());
    }
  }
}

}  // namespace korvel::scope
