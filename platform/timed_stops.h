#pragma once

// Stops a blocking step watches beside its own handle, where no event loop runs for it: one
// that becomes ready at a moment of the steady clock, and one that is ready once any of several
// is.

#include <chrono>
#include <memory>
#include <span>
#include <utility>

#include "core/files/handle.h"

namespace korvel::platform {

// One handle, armed for a moment of the steady clock. A Windows body holds a manual-reset
// waitable timer there, armed with the time left until the moment (its absolute times are the
// wall clock's, which may be set back), so that it too stays ready once it is.
class TimedStop {
 public:
  // Not ready until ready_at says so; not valid when the system gave no handle for it.
  static TimedStop make();
  TimedStop() = default;

  bool valid() const { return timer_.valid(); }
  // Ready from `at` on, and ready until armed again; at once when `at` has passed (the clock's
  // zero stands for "now").
  void ready_at(std::chrono::steady_clock::time_point at) const;
  files::StopToken token() const;

 private:
  explicit TimedStop(files::UniqueFd timer) : timer_(std::move(timer)) {}
  files::UniqueFd timer_;
};

// A stop that is ready once any of several is, owned by the caller for as long as it is watched
// (the stops it was made of must outlive it). It is made of stops that stay ready once they are
// (a timer that expired, a pipe whose byte nobody takes), and it stays ready as they do.
//
// What it is made of is its body's, and its one token is the body's to give:
// - on Linux, an epoll set of the stops, whose own descriptor is readable while any of them is;
// - a Windows body, where no handle is signalled when any of N is (and a wait for any of N takes
//   64 at most), makes a manual-reset event of its own and registers a one-shot wait on each stop
//   (RegisterWaitForSingleObject, run on the system's wait threads, none of its own), whose
//   callback sets the event; its end unregisters every wait and waits for a callback under way
//   (UnregisterWaitEx with INVALID_HANDLE_VALUE) before it closes the event. The token is that
//   event.
class FirstReady {
 public:
  FirstReady();
  FirstReady(FirstReady&&) noexcept;
  FirstReady& operator=(FirstReady&&) noexcept;
  ~FirstReady();

  // Not valid when the system gave no handle for it, and when it was moved from.
  bool valid() const;
  // One handle a wait watches as it watches any other stop; none when not valid.
  files::StopToken token() const;

  class Body;

 private:
  friend FirstReady first_ready_of(std::span<const files::StopToken> stops);
  explicit FirstReady(std::unique_ptr<Body> body);
  std::unique_ptr<Body> body_;
};

// The stop ready once any of `stops` is; not valid when the system gave none.
FirstReady first_ready_of(std::span<const files::StopToken> stops);

}  // namespace korvel::platform
