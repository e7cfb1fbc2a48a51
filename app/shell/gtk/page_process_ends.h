#pragma once

// The ends of one window's page process, counted: a page whose process keeps ending (a server
// that redirects its reload to where the engine ends the process, a page that floods the shell)
// would otherwise be loaded again at the engine's speed, each time a new process and a log line.
// Up to kMostEnds ends within kWithin the page is loaded again; the next end within that time
// stops it: the window shows the shell's own words in place of the page, and that is logged once.
// Later ends of the window's process (of the shell's own words) change nothing.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace korvel::app {

class PageProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;
  // A page process ended by the memory limit or a user's kill now and then is loaded again;
  // one that ends this often is not going to stay.
  static constexpr std::size_t kMostEnds = 3;
  static constexpr std::chrono::seconds kWithin{60};

  enum class Next {
    load_again,  // the page is loaded again
    stop,        // this end is one too many: the shell shows its own words, and logs it
    stopped,     // the page was stopped before: nothing more is done
  };

  // The page's process ended at `now`.
  Next ended(Clock::time_point now) {
    if (stopped_) return Next::stopped;
    while (!ends_.empty() && now - ends_.front() >= kWithin) ends_.pop_front();
    ends_.push_back(now);
    if (ends_.size() <= kMostEnds) return Next::load_again;
    stopped_ = true;
    ends_.clear();
    return Next::stop;
  }

  bool stopped() const { return stopped_; }
  // Whether an end at `now` would stop the page (or it was stopped before).
  bool next_end_stops(Clock::time_point now) const {
    if (stopped_) return true;
    std::size_t within = 0;
    for (const Clock::time_point end : ends_) within += now - end < kWithin ? 1 : 0;
    return within + 1 > kMostEnds;
  }

 private:
  std::deque<Clock::time_point> ends_;  // within kWithin of the last, kMostEnds + 1 at most
  bool stopped_ = false;
};

static_assert(PageProcessEnds::kMostEnds == 3 &&
                  PageProcessEnds::kWithin == std::chrono::seconds{60},
              "the words below state the bound");

// What the window shows in place of a page that was stopped.
inline constexpr std::string_view kPageStoppedText =
    "This window's page was stopped: its process ended more than 3 times within 60 s, so it is "
    "not loaded again. Close the window, or restart the application to try again.";

}  // namespace korvel::app
