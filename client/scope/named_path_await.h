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
  // Whether the call found a place in time: one that never did is answered as such.
  bool began = false;
  std::optional<Result<T>> answer;
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point start_by;
};

// Starts `call` (a `Result<T>()`) through the scope's calls, to be waited for until `limit` from
// now; its slot, or why it was refused.
template <class T, class Call>
Result<std::shared_ptr<NamedPathSlot<T>>> start_named_path_call(CommandScope& scope,
                                                                std::chrono::milliseconds limit,
                                                                Call call) {
  auto slot = std::make_shared<NamedPathSlot<T>>();
  slot->limit = limit;
  slot->start_by = std::chrono::steady_clock::now() + limit;
  auto started = scope.named_paths().start(
      [slot, call = std::move(call)]() mutable {
        {
          const std::lock_guard lock(slot->mutex);
          slot->began = true;
        }
        std::optional<Result<T>> answer;
        try {
          answer.emplace(call());
        } catch (const std::exception& failure) {
          answer.emplace(Error{failure.what()});
        }
        const std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
      },
      slot->start_by);
  if (!started) return std::move(started.error());
  return slot;
}

// The call's answer, no_answer_text(limit) past the limit it was started with, or the scope's
// error once it ended.
template <class T>
boost::asio::awaitable<Result<T>> await_named_path_call(CommandScope& scope,
                                                        std::shared_ptr<NamedPathSlot<T>>& slot) {
  for (;;) {
    bool began = false;
    {
      const std::lock_guard lock(slot->mutex);
      if (slot->answer) co_return std::move(*slot->answer);
      began = slot->began;
    }
    if (std::chrono::steady_clock::now() >= slot->start_by) {
      co_return Error{began ? no_answer_text(slot->limit) : scope.named_paths().too_many_text()};
    }
    if (auto paused = co_await scope.pause(kNamedPathLook); !paused) {
      co_return std::move(paused.error());
    }
  }
}

}  // namespace korvel::scope
