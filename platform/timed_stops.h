#pragma once

// Stops a blocking step watches beside its own handle, where no event loop runs for it: one
// that becomes ready at a moment of the steady clock, and one that is ready once any of several
// is.

#include <chrono>
#include <span>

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
  files::StopToken token() const { return files::StopToken(timer_.get()); }

 private:
  explicit TimedStop(files::UniqueFd timer) : timer_(std::move(timer)) {}
  files::UniqueFd timer_;
};

// A handle that is ready once any of `stops` is, owned by the caller for as long as it is
// watched (the stops must outlive it); not valid when the system gave none.
files::UniqueFd first_ready_of(std::span<const files::StopToken> stops);

}  // namespace korvel::platform
