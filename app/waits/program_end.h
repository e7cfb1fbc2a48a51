#pragma once

// A command's request that the program end a short while after its answer: the update's helper
// takes over once the application has gone. The program's entry says how its shell ends (the
// orderly end a signal takes too) and takes that back before the shell goes; the while is waited
// on a thread of this object's own, which its stop, or its end, ends at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvel::app {

class ProgramEnd {
 public:
  ProgramEnd() = default;
  ProgramEnd(const ProgramEnd&) = delete;
  ProgramEnd& operator=(const ProgramEnd&) = delete;
  ~ProgramEnd();

  // How the program ends; set by the program's entry before any command runs.
  void set_ender(std::function<void()> ender);
  // Ends the program `delay` from now, unless the program ends first; a later request changes
  // nothing. False when the program cannot be ended so (no ender, or already stopped).
  bool end_after(std::chrono::milliseconds delay);
  // No request ends the program from now on; a wait under way ends, an end under way is waited
  // for.
  void stop();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::function<void()> ender_;
  bool stopped_ = false;
  bool requested_ = false;
  std::thread waiter_;
};

}  // namespace korvel::app
