#pragma once

// Measures how long a terminal takes to echo input: the instant of the first input to a session
// until its next output. At most one input a session waits, for as many sessions as the session
// cache holds; past that a session's input is not timed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace korvel::app {

class TerminalEchoProbe {
 public:
  static constexpr std::size_t kMostPending = 10'000;

  void set_enabled(bool enabled);
  bool enabled() const { return enabled_.load(); }
  void start(const std::string& session_id);
  // Milliseconds since the pending input of the session; none when there was none.
  std::optional<double> take(const std::string& session_id);

 private:
  std::atomic<bool> enabled_{false};
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> pending_;
};

}  // namespace korvel::app
