#pragma once

// Keeps a burst of log lines of one kind from filling the disk: each kind (its target and
// message) passes a few lines a window; the rest are counted and, once the window has ended,
// reported as one line with the count of those left out.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::app {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Kind {
    int level = 0;
    std::string target;
    std::string message;
    auto operator<=>(const Kind&) const = default;
  };
  // The lines of one kind that a window left out.
  struct LeftOut {
    Kind kind;
    std::uint64_t count = 0;
  };

  static constexpr std::uint32_t kLinesPerWindow = 10;
  static constexpr std::chrono::seconds kWindow{10};
  // Kinds tracked at once; lines of further kinds share one count under an empty kind.
  static constexpr std::size_t kMaxKinds = 1024;

  enum class Admission { write, first_left_out, left_out };
  // Whether a line of this kind may be written now; the first line a window leaves out is told
  // apart, since from then on a report is due.
  Admission admit(int level, std::string_view target, std::string_view message,
                  Clock::time_point now);
  // The counts of windows that have ended by `now`; their kinds are forgotten.
  std::vector<LeftOut> take_ended(Clock::time_point now);
  // When the next window holding a count ends.
  std::optional<Clock::time_point> next_report() const;

 private:
  struct Window {
    Clock::time_point start;
    std::uint32_t written = 0;
    std::uint64_t left_out = 0;
  };
  std::map<Kind, Window, std::less<>> windows_;
};

}  // namespace korvel::app
