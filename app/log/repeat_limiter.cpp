/*
 * Counts lines in fixed windows, one map entry a kind: admit fills a window and then counts,
 * next_report gives the time to call take_ended, which hands the counts over. Nothing here locks
 * or reads a clock, so callers must keep calls from overlapping.
 */
#include "app/log/repeat_limiter.h"

namespace korvel::app {

RepeatLimiter::Admission RepeatLimiter::admit(int level, std::string_view target,
                                              std::string_view message, Clock::time_point now) {
  Kind kind{level, std::string(target), std::string(message)};
  auto it = windows_.find(kind);
  if (it == windows_.end()) {
    if (windows_.size() >= kMaxKinds) {
      // Entries holding a count stay even when ended, or that count would never be reported.
      std::erase_if(windows_, [&](const auto& item) {
        return item.second.left_out == 0 && item.second.start + kWindow <= now;
      });
    }
    // With 1024 kinds still held, the shared empty kind makes at most a 1025th entry.
    if (windows_.size() >= kMaxKinds) kind = Kind{};
    it = windows_.try_emplace(std::move(kind), Window{now, 0, 0}).first;
  }
  Window& window = it->second;
  if (window.start + kWindow <= now && window.left_out == 0) window = Window{now, 0, 0};
  // A window that left lines out stays until its count has been taken.
  if (window.written < kLinesPerWindow) {
    ++window.written;
    return Admission::write;
  }
  return ++window.left_out == 1 ? Admission::first_left_out : Admission::left_out;
}

std::vector<RepeatLimiter::LeftOut> RepeatLimiter::take_ended(Clock::time_point now) {
  std::vector<LeftOut> out;
  for (auto it = windows_.begin(); it != windows_.end();) {
    const bool ended = it->second.start + kWindow <= now;
    if (ended && it->second.left_out > 0) out.push_back(LeftOut{it->first, it->second.left_out});
    it = ended ? windows_.erase(it) : std::next(it);
  }
  return out;
}

std::optional<RepeatLimiter::Clock::time_point> RepeatLimiter::next_report() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [kind, window] : windows_) {
    if (window.left_out == 0) continue;
    // May already be past when an ended window has not been taken yet.
    const auto due = window.start + kWindow;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

}  // namespace korvel::app
