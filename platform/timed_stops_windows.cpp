#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/files/handle_windows.h"
#include "platform/timed_stops.h"

namespace korvel::platform {

TimedStop TimedStop::make() {
  // Manual reset: ready from its moment until armed again, as a timer that expired stays.
  return TimedStop(files::own_win_handle(::CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, TIMER_ALL_ACCESS)));
}

void TimedStop::ready_at(std::chrono::steady_clock::time_point at) const {
  if (!timer_.valid()) return;
  // A relative time (negative, in 100 ns): the steady clock's moment as the time left until it,
  // at least one tick so that "now" is still a time the timer keeps.
  const auto left =
      std::chrono::ceil<std::chrono::nanoseconds>(at - std::chrono::steady_clock::now());
  const long long ticks = std::max<long long>(left.count() / 100, 1);
  LARGE_INTEGER due{};
  due.QuadPart = -ticks;
  (void)::SetWaitableTimer(files::win_handle_of(timer_), &due, 0, nullptr, nullptr, FALSE);
}

files::StopToken TimedStop::token() const {
  return files::stop_token_of(timer_.get());
}

// A manual-reset event of its own, set by a one-shot wait the system's wait threads make on each
// stop; the end unregisters them all, each waited for while its callback runs, before the event
// is closed.
class FirstReady::Body {
 public:
  explicit Body(files::UniqueFd event) : event_(std::move(event)) {}
  ~Body() {
    for (HANDLE wait : waits_) (void)::UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  bool watch(files::StopToken stop) {
    HANDLE wait = nullptr;
    if (!::RegisterWaitForSingleObject(&wait, files::win_handle_of(stop.handle()), &Body::on_ready,
                                       files::win_handle_of(event_), INFINITE,
                                       WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
      return false;
    }
    waits_.push_back(wait);
    return true;
  }
  files::StopToken token() const { return files::stop_token_of(event_.get()); }

 private:
  static void CALLBACK on_ready(void* event, BOOLEAN /*timed_out*/) {
    (void)::SetEvent(static_cast<HANDLE>(event));
  }

  files::UniqueFd event_;
  std::vector<HANDLE> waits_;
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
  files::UniqueFd event = files::own_win_handle(
      ::CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS));
  if (!event.valid()) return FirstReady();
  auto body = std::make_unique<FirstReady::Body>(std::move(event));
  for (const files::StopToken stop : stops) {
    if (!stop.can_stop()) continue;
    if (!body->watch(stop)) return FirstReady();
  }
  return FirstReady(std::move(body));
}

}  // namespace korvel::platform
