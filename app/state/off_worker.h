#pragma once

// A call that can only block (the HTTP client), made from a task without holding its worker: the
// call runs on the pool's threads for blocking calls and the task waits for its result. Called
// from a thread that is not a task, it simply runs there.
//
// The call may take the stop of those threads (`[&](const http::TransferStop& stop) {...}`) and
// hand it to its HTTP client, so that its transfers end once the application closes. A call not
// started by then is not started: a Result-like answer is the error "the application is closing";
// any other kind of answer takes that text as an exception.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "app/state/task_wait.h"
#include "core/result/result.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

inline constexpr const char* kClosingMessage = "the application is closing";

namespace detail {

template <class Call>
decltype(auto) call_with_stop(Call& call, const http::TransferStop& stop) {
  if constexpr (std::is_invocable_v<Call&, const http::TransferStop&>) {
    return call(stop);
  } else {
    return call();
  }
}

template <class Call>
using OffWorkerResult =
    decltype(call_with_stop(std::declval<Call&>(), std::declval<const http::TransferStop&>()));

}  // namespace detail

template <class Call>
detail::OffWorkerResult<Call> off_worker(Call call) {
  using T = detail::OffWorkerResult<Call>;
  SuspendableTask* task = current_task();
  if (!task) return detail::call_with_stop(call, http::TransferStop{});
  auto done = std::make_shared<Handover<T>>();
  // `call` lives on the task's stack, which is kept until the result is handed over.
  auto run = [done, &call](const http::TransferStop& stop) {
    try {
      done->fill(nullptr, std::optional<T>(detail::call_with_stop(call, stop)));
    } catch (...) {
      done->fill(std::current_exception(), std::nullopt);
    }
  };
  auto refuse = [done] {
    if constexpr (std::is_constructible_v<T, Error>) {
      done->fill(nullptr, std::optional<T>(T(Error{kClosingMessage})));
    } else {
      done->fill(std::make_exception_ptr(std::runtime_error(kClosingMessage)), std::nullopt);
    }
  };
  task->host().run_blocking(BlockingCall{std::move(run), std::move(refuse)});
  return std::move(*done->take());
}

}  // namespace korvel::app
