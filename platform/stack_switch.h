#pragma once

// Code run on a stack of its own, switched to and back on the calling thread: what lets a task
// that waits give its thread back and go on later, on whichever thread resumes it. Each switch is
// told to the address sanitizer in a build under it, so that it checks (and unwinds) the stack
// the code really runs on.

#include <cstddef>
#include <memory>
#include <optional>

namespace korvel::platform {

class SwitchedStack {
 public:
  using Entry = void (*)(void* argument);

  // A stack of `size` bytes (a multiple of the page size), had only while `room_left` more bytes
  // of address space are free beside it, on which `entry(argument)` starts at the first resume.
  // None when no stack could be had.
  static std::optional<SwitchedStack> make(std::size_t size, std::size_t room_left, Entry entry,
                                           void* argument);

  SwitchedStack(SwitchedStack&& other) noexcept;
  SwitchedStack& operator=(SwitchedStack&& other) noexcept;
  SwitchedStack(const SwitchedStack&) = delete;
  SwitchedStack& operator=(const SwitchedStack&) = delete;
  // Frees the stack, which nothing runs on then: its entry has returned, or it was never resumed,
  // or it has left and is never resumed again.
  ~SwitchedStack();

  // From a thread that runs outside it: runs the code on its stack until it leaves or its entry
  // returns; true once the entry has returned, after which it is never resumed again.
  bool resume();
  // From the code on its stack: back to the thread that resumed it; returns once it is resumed
  // again, perhaps on another thread. What the code knew of its thread (its id, its thread_local
  // variables) it reads again after this, through a call the compiler cannot see into: within
  // one function the compiler takes them for the same thread's.
  void leave();

 private:
  struct Body;
  explicit SwitchedStack(std::unique_ptr<Body> body);

  std::unique_ptr<Body> body_;
};

}  // namespace korvel::platform
