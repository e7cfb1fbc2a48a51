#pragma once

// A call that can only block (the HTTP client), made from a task without holding its worker: the
// call runs on threads for blocking calls (the pool's, or those of the service it calls) and the
// task waits for its result. Called from a thread that is not a task, it simply runs there.
//
// The call may take the stop of those threads (`[&](const http::TransferStop& stop) {...}`) and
// hand it to its HTTP client, so that its transfers end once the application closes. A call not
// started by then is not started: a Result-like answer is the error "the application is closing";
// any other kind of answer takes that text as an exception. A call to a service that gets no turn
// there is refused the same way, with the service's text.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/waits/service_calls.h"
#include "app/waits/task_wait.h"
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

namespace detail {

// The answer of a call that was never made.
template <class T>
T refused(const std::string& text) {
  if constexpr (std::is_constructible_v<T, Error>) {
    return T(Error{text});
  } else {
    throw std::runtime_error(text);
  }
}

// Hands `call` to `run_on` (which runs it on a thread that is no worker, or refuses it) and
// waits for its answer.
template <class Call, class RunOn>
OffWorkerResult<Call> hand_over(Call& call, RunOn run_on) {
  using T = OffWorkerResult<Call>;
  auto done = std::make_shared<Handover<T>>();
  // `call` lives on the task's stack, which is kept until the result is handed over.
  auto run = [done, &call](const http::TransferStop& stop) {
    try {
      done->fill(nullptr, std::optional<T>(call_with_stop(call, stop)));
    } catch (...) {
      done->fill(std::current_exception(), std::nullopt);
    }
  };
  auto refuse = [done] {
    try {
      done->fill(nullptr, std::optional<T>(refused<T>(kClosingMessage)));
    } catch (...) {
      done->fill(std::current_exception(), std::nullopt);
    }
  };
  run_on(BlockingCall{std::move(run), std::move(refuse)});
  return std::move(*done->take());
}

}  // namespace detail

template <class Call>
detail::OffWorkerResult<Call> off_worker(Call call) {
  SuspendableTask* task = current_task();
  if (!task) return detail::call_with_stop(call, http::TransferStop{});
  return detail::hand_over(call,
                           [task](BlockingCall c) { task->host().run_blocking(std::move(c)); });
}

// The same for a call of the command `scope` to `service`, once it has its turn there.
template <class Call>
detail::OffWorkerResult<Call> off_worker(WaitingCommandScope& scope, ServiceCalls& service,
                                         Call call) {
  auto turn = service.take_turn(scope);
  if (!turn) return detail::refused<detail::OffWorkerResult<Call>>(turn.error().message);
  if (!current_task()) return detail::call_with_stop(call, http::TransferStop{});
  return detail::hand_over(call, [&service](BlockingCall c) { service.run(std::move(c)); });
}

}  // namespace korvel::app
