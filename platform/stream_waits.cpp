/*
 * Builds reads and writes that wait out of a readiness wait and a transfer of what fits. Each call
 * fixes its deadline once, then loops: wait_ready for the time left, then read_some or write_some,
 * and round again when the transfer asks for a retry. A missing timeout travels through the
 * helpers as an empty deadline.
 */
#include "platform/stream_waits.h"

#include <algorithm>
#include <thread>

namespace korvel::platform {

namespace {

using WaitClock = std::chrono::steady_clock;

std::optional<WaitClock::time_point> deadline_of(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return std::nullopt;
  return WaitClock::now() + *timeout;
}

std::optional<std::chrono::milliseconds> left_until(std::optional<WaitClock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  // Rounding up keeps 0.3 ms from becoming a wait of 0, which would spin until the deadline; the
  // floor of 0 covers a deadline already behind.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(*deadline - WaitClock::now()));
}

bool passed(std::optional<WaitClock::time_point> deadline) {
  return deadline && WaitClock::now() >= *deadline;
}

}  // namespace

// The wait for readiness, then the move of what the stream takes at once; the wake is looked at
// before the stream, so that a set wake ends the call even while bytes wait.
Moved read_waiting(files::NativeHandle handle, std::span<char> into, const WakeEvent& wake,
                   std::optional<std::chrono::milliseconds> timeout) {
  const std::optional<WaitClock::time_point> deadline = deadline_of(timeout);
  for (;;) {
    const Readiness seen = wait_ready(handle, Direction::read, wake, left_until(deadline));
    if (seen.failed) return {Moved::Kind::failed};
    if (seen.woken) return {Moved::Kind::woken};
    // A closed stream is still read, since bytes sent before the close may be waiting.
    if (!seen.ready && !seen.closed) {
      // Checked only after a wait, so a timeout of 0 still gets one look at the stream.
      if (passed(deadline)) return {Moved::Kind::timed_out};
      continue;
    }
    const auto n = read_some(handle, into);
    // Shortage of memory can leave the stream ready, so without this pause the retry would spin.
    if (!n && n.error() == TransferStop::later) std::this_thread::sleep_for(kShortOfMemoryPause);
    if (!n && n.error() != TransferStop::failed) continue;
    if (!n) return {Moved::Kind::failed};
    if (*n == 0) return {Moved::Kind::end};
    return {Moved::Kind::moved, *n};
  }
}

Moved write_waiting(files::NativeHandle handle, std::string_view bytes, const WakeEvent& wake,
                    std::optional<std::chrono::milliseconds> timeout) {
  const std::optional<WaitClock::time_point> deadline = deadline_of(timeout);
  for (;;) {
    const Readiness seen = wait_ready(handle, Direction::write, wake, left_until(deadline));
    if (seen.failed) return {Moved::Kind::failed};
    if (seen.woken) return {Moved::Kind::woken};
    // Unlike a read, a write has nothing to collect from a closed stream, so this comes before any
    // transfer, even if `ready` is set as well.
    if (seen.closed) return {Moved::Kind::failed};
    if (!seen.ready) {
      if (passed(deadline)) return {Moved::Kind::timed_out};
      continue;
    }
    const auto n = write_some(handle, bytes);
    if (!n && n.error() == TransferStop::later) std::this_thread::sleep_for(kShortOfMemoryPause);
    if (!n && n.error() != TransferStop::failed) continue;
    if (!n) return {Moved::Kind::failed};
    return {Moved::Kind::moved, *n};
  }
}

}  // namespace korvel::platform
