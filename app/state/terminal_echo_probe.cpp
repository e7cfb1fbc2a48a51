/*
 * Keeps one start instant a session under a mutex: start() sets it and take() consumes it. Turning
 * the probe off drops the pending ones.
 */
#include "app/state/terminal_echo_probe.h"

namespace korvel::app {

void TerminalEchoProbe::set_enabled(bool enabled) {
  enabled_.store(enabled);
  if (!enabled) {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
}

void TerminalEchoProbe::start(const std::string& session_id) {
  if (!enabled_.load()) return;
  std::lock_guard lock(mutex_);
  if (pending_.size() >= kMostPending) return;
  // An instant already pending stays: inputs at 0 and 30 ms with output at 80 ms give 80, not 50.
  pending_.try_emplace(session_id, std::chrono::steady_clock::now());
}

std::optional<double> TerminalEchoProbe::take(const std::string& session_id) {
  if (!enabled_.load()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = pending_.find(session_id);
  if (it == pending_.end()) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - it->second;
  pending_.erase(it);
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace korvel::app
