#pragma once

// The end of one whole wait on a node. Set once when the wait begins and checked on every read,
// so that what arrives in the meantime (pushes, pieces of a message, single bytes) never moves it.

#include <chrono>
#include <optional>
#include <string>

namespace korvel::node {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` from now.
  static Deadline after(std::chrono::milliseconds limit) {
    return Deadline(Clock::now() + limit, limit);
  }
  // A wait that only the node ends (the output stream of `attach`).
  static Deadline none() { return Deadline(std::nullopt, {}); }

  std::optional<Clock::time_point> at() const { return at_; }
  std::chrono::milliseconds limit() const { return limit_; }
  bool passed() const { return at_ && Clock::now() >= *at_; }

 private:
  Deadline(std::optional<Clock::time_point> at, std::chrono::milliseconds limit)
      : at_(at), limit_(limit) {}

  std::optional<Clock::time_point> at_;
  std::chrono::milliseconds limit_;
};

// "2 seconds", "1 second", "500 milliseconds": a limit as the time-out messages name it.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace korvel::node
