#pragma once

// Stops a blocking step watches beside its own handle, where no event loop runs for it: one
// that becomes ready at a moment of the steady clock, and one that is ready once any of several
// is.

#include <chrono>
#include <span>
#include <utility>

#include "core/files/handle.h"

namespace korvel::platform {

class TimedStop {
 public:
  // Not ready until ready_at says so; not valid when the system gave no handle for it.
  static TimedStop make();
  TimedStop() = default;

  bool valid() const { return timer_.valid(); }
  // Ready from `at` on; at once when `at` has passed (the clock's zero stands for "now").
  void ready_at(std::chrono::steady_clock::time_point at) const;
  files::StopToken token() const;

 private:
  explicit TimedStop(files::UniqueFd timer) : timer_(std::move(timer)) {}
  files::UniqueFd timer_;
};

// A stop that is ready once any of several is, owned by the caller for as long as it is watched
// (the stops it was made of must outlive it).
class FirstReady {
 public:
  FirstReady() = default;

  // Not valid when the system gave no handle for it.
  bool valid() const { return set_.valid(); }
  files::StopToken token() const;

 private:
  friend FirstReady first_ready_of(std::span<const files::StopToken> stops);
  explicit FirstReady(files::UniqueFd set) : set_(std::move(set)) {}
  files::UniqueFd set_;
};

// The stop ready once any of `stops` is; not valid when the system gave none.
FirstReady first_ready_of(std::span<const files::StopToken> stops);

}  // namespace korvel::platform
