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

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  // When the call found a place: the limit counts from there.
  std::optional<std::chrono::steady_clock::time_point> began;
  std::optional<Result<T>> answer;
  std::chrono::milliseconds limit{0};
  // The answer of a call that found no memory even for its own error, made here, before the call,
  // so that the call's thread needs none for it.
  Error no_memory{std::string(kNoMemoryForTheCallText)};
  NamedPathCalls::Ticket ticket = 0;
  // When to ask the calls again how the call stands.
  std::chrono::steady_clock::time_point look_at;
};

// Starts `call` (a `Result<T>()`) through the scope's calls, to be waited for until `limit` from
// now; its slot, or why it was refused.
template <class T, class Call>
Result<std::shared_ptr<NamedPathSlot<T>>> start_named_path_call(CommandScope& scope,
                                                                std::chrono::milliseconds limit,
                                                                Call call) {
  auto slot = std::make_shared<NamedPathSlot<T>>();
  slot->limit = limit;
  slot->look_at = std::chrono::steady_clock::now() + limit;
  auto started = scope.named_paths().start(
      [slot, call = std::move(call)]() mutable {
        {
          const std::lock_guard lock(slot->mutex);
          slot->began = std::chrono::steady_clock::now();
        }
        std::optional<Result<T>> answer(answer_of_call<T>(call, slot->no_memory));
        const std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
      },
      limit);
  if (!started) return std::move(started.error());
  slot->ticket = *started;
  return slot;
}

// The call's answer, no_answer_text(limit) once it ran past the limit it was started with, the
// words of its refusal while it waited for a place, or the scope's error once it ended.
template <class T>
boost::asio::awaitable<Result<T>> await_named_path_call(CommandScope& scope,
                                                        std::shared_ptr<NamedPathSlot<T>>& slot) {
  for (;;) {
    std::optional<std::chrono::steady_clock::time_point> began;
    {
      const std::lock_guard lock(slot->mutex);
      if (slot->answer) co_return std::move(*slot->answer);
      began = slot->began;
    }
    const auto now = std::chrono::steady_clock::now();
    // The call's own bound counts from its start.
    if (began) slot->look_at = std::min(slot->look_at, *began + slot->limit);
    if (now >= slot->look_at) {
      auto look = scope.named_paths().next_look(slot->ticket, began, slot->limit, now);
      if (look.refusal) co_return Error{std::move(*look.refusal)};
      slot->look_at = look.until;
    }
    if (auto paused = co_await scope.pause(kNamedPathLook); !paused) {
      scope.named_paths().withdraw(slot->ticket);
      co_return std::move(paused.error());
    }
  }
}

}  // namespace korvel::scope
