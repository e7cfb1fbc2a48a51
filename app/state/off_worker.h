#pragma once

// A call that can only block (the HTTP client), made from a task without holding its worker: the
// call runs on the pool's threads for blocking calls and the task waits for its result. Called
// from a thread that is not a task, it simply runs there.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/state/task_wait.h"

namespace korvel::app {

template <class Call>
std::invoke_result_t<Call&> off_worker(Call call) {
  using T = std::invoke_result_t<Call&>;
  SuspendableTask* task = current_task();
  if (!task) return call();
  auto done = std::make_shared<Handover<T>>();
  // `call` lives on the task's stack, which is kept until the result is handed over.
  task->host().run_blocking([done, &call] {
    try {
      done->fill(nullptr, std::optional<T>(call()));
    } catch (...) {
      done->fill(std::current_exception(), std::nullopt);
    }
  });
  return std::move(*done->take());
}

}  // namespace korvel::app
