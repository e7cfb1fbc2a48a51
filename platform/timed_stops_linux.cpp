/*
 * Builds waitable stops from descriptors: a timerfd that becomes readable at a steady-clock
 * moment, and an epoll set that is readable while any stop in it is. Both are handed out as tokens
 * that refer to a descriptor the object here keeps, so the object must outlive its tokens.
 */
#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/files/handle_linux.h"
#include "platform/timed_stops.h"

namespace korvel::platform {

TimedStop TimedStop::make() {
  // The steady clock is the monotonic one.
  return TimedStop(files::own_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)));
}

void TimedStop::ready_at(std::chrono::steady_clock::time_point at) const {
  if (!timer_.valid()) return;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  // The interval stays zero, so the timer expires once; nothing here reads it, which would make it
  // unready again.
  itimerspec when{};
  // A zero time would disarm it: the earliest time there is stands for "now".
  const long long nanoseconds = std::max<long long>(since.count(), 1);
  // 2'500'000'000 ns becomes 2 s and 500'000'000 ns; a moment of 0 becomes 1 ns, long past, so the
  // timer expires at once.
  when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  (void)::timerfd_settime(files::fd_of(timer_), TFD_TIMER_ABSTIME, &when, nullptr);
}

files::StopToken TimedStop::token() const {
  return files::stop_token_of(timer_.get());
}

// The epoll set: its descriptor is readable while any stop added to it is.
class FirstReady::Body {
 public:
  explicit Body(files::UniqueFd set) : set_(std::move(set)) {}
  files::StopToken token() const { return files::stop_token_of(set_.get()); }

 private:
  // Owns the set alone, not the stops added to it.
  files::UniqueFd set_;
};

FirstReady::FirstReady() = default;
FirstReady::FirstReady(std::unique_ptr<Body> body) : body_(std::move(body)) {}
FirstReady::FirstReady(FirstReady&&) noexcept = default;
FirstReady& FirstReady::operator=(FirstReady&&) noexcept = default;
FirstReady::~FirstReady() = default;

bool FirstReady::valid() const {
  return body_ != nullptr;
}

files::StopToken FirstReady::token() const {
  return body_ ? body_->token() : files::StopToken();
}

FirstReady first_ready_of(std::span<const files::StopToken> stops) {
  files::UniqueFd set = files::own_fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return FirstReady();
  for (const files::StopToken stop : stops) {
    epoll_event event{};
    // Level-triggered, so the set stays readable as long as a stop does.
    event.events = EPOLLIN;
    event.data.fd = files::fd_of(stop);
    // One stop that cannot be added makes the whole result not valid, since a set without it would
    // miss that stop.
    if (::epoll_ctl(files::fd_of(set), EPOLL_CTL_ADD, files::fd_of(stop), &event) != 0) {
      return FirstReady();
    }
  }
  return FirstReady(std::make_unique<FirstReady::Body>(std::move(set)));
}

}  // namespace korvel::platform
