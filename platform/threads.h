#pragma once

// What the system gives a thread of the program's own beyond std::thread: a stack of a stated
// size and a name the system's tools show (a debugger, a process list, a crash report), both set
// at its start; and the time a thread has been at work on a processor.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/result/result.h"

namespace korvel::platform {

// A thread started with its stack and its name; joined by join(), or by its owner's end.
class NamedThread {
 public:
  // Runs `body` on a new thread with a stack of `stack_bytes` and the name `name` (its first 15
  // bytes where the system keeps no more). The body must not throw: what it throws ends the
  // program, as it would on a std::thread. The error is the system's words.
  static Result<NamedThread> start(std::string name, std::size_t stack_bytes,
                                   std::function<void()> body);

  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Waits for the body to return, unless join() has.
  ~NamedThread();

  // Waits for the body to return.
  void join();

 private:
  struct Body;
  explicit NamedThread(std::unique_ptr<Body> body);

  std::unique_ptr<Body> body_;
};

// The processor time the calling thread has had since it started: what it spent waiting (on a
// lock, a file, the machine asleep) is not counted.
std::chrono::nanoseconds this_thread_work_time();

}  // namespace korvel::platform
