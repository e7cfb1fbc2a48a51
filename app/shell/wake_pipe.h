#pragma once

// A pipe that one thread waits on (poll() on its read end) and another writes to, to wake it.
// Both ends are closed on exec; the write end never blocks, so a waker (a signal handler too)
// never waits for the one it wakes.

#include <utility>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::app {

class WakePipe {
 public:
  static Result<WakePipe> open();

  int read_end() const { return fd_of(read_); }
  int write_end() const { return fd_of(write_); }

  // Writes `byte`; a pipe too full to take it has bytes enough to wake its reader already.
  // Async-signal-safe.
  static void wake(int write_end, unsigned char byte);
  void wake(unsigned char byte = 1) const { wake(fd_of(write_), byte); }

 private:
  WakePipe(files::UniqueFd read, files::UniqueFd write)
      : read_(std::move(read)), write_(std::move(write)) {}

  files::UniqueFd read_;
  files::UniqueFd write_;
};

}  // namespace korvel::app
