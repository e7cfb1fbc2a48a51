#pragma once

// Measures how long a terminal takes to echo input: the instant of the first input to a session
// until its next output.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace korvel::app {

class TerminalEchoProbe {
 public:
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
