#pragma once

// A process of this machine as the system numbers it: a process id on POSIX and on Windows
// alike, held in a type of its own so that no system's integer type crosses the doors.

#include <cstdint>

namespace korvel::platform::local_boundary {

class ProcessId {
 public:
  constexpr ProcessId() = default;
  constexpr explicit ProcessId(std::int64_t number) : number_(number) {}

  // Whether it names a process at all (the default names none).
  constexpr bool valid() const { return number_ > 0; }
  // The number, as messages and pid files show it.
  constexpr std::int64_t number() const { return number_; }
  friend constexpr bool operator==(ProcessId, ProcessId) = default;

 private:
  std::int64_t number_ = 0;
};

}  // namespace korvel::platform::local_boundary
