#pragma once

// A process of this machine as the system numbers it: a process id on POSIX and on Windows
// alike, held in a type of its own so that no system's integer type crosses the doors. This
// process's own is what names a run's files beside others' (a temporary or a stage a later run
// finds and knows for its own or a finished run's).

#include <cstdint>

namespace korvel::files {

class ProcessId {
 public:
  constexpr ProcessId() = default;
  constexpr explicit ProcessId(std::int64_t number) : number_(number) {}

  // Whether it names a process at all (the default names none).
  constexpr bool valid() const { return number_ > 0; }
  // The number, as messages, pid files and the names of a run's files show it.
  constexpr std::int64_t number() const { return number_; }
  friend constexpr bool operator==(ProcessId, ProcessId) = default;

 private:
  std::int64_t number_ = 0;
};

// This process.
ProcessId this_process();

}  // namespace korvel::files
