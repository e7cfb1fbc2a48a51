#pragma once

// Terminal output held per session so the front end gets at most one event per session every
// 12 ms: a session's first frame goes at once, later ones wait for the window to end or for
// 64 KiB to gather. The cost of a frame does not grow with the number of sessions seen: an
// entry is forgotten once its window is over with nothing held, and the entries that hold frames
// are kept in the order their windows end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/json/uuid.h"

namespace korvel::app::conn {

inline constexpr std::chrono::milliseconds kFlushWindow{12};
inline constexpr std::uint64_t kBatchByteLimit = 65536;

struct OutputFrame {
  std::string data;
  std::uint64_t seq = 0;
};

struct OutputBatch {
  json::Uuid session_id;
  std::vector<OutputFrame> frames;
};

// The app_events::output_batch payload: {"session_id", "frames": [{"seq", "data"}, ...]}.
std::string output_batch_payload(const OutputBatch& batch);

class OutputBatcher {
 public:
  using Clock = std::chrono::steady_clock;

  std::optional<OutputBatch> push(const json::Uuid& session, OutputFrame frame,
                                  Clock::time_point now);
  std::vector<OutputBatch> take_due(Clock::time_point now);
  std::vector<OutputBatch> take_all(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  // How many sessions have an entry.
  std::size_t sessions() const;

 private:
  struct Entry {
    std::uint64_t pending_bytes = 0;
    std::vector<OutputFrame> frames;
    Clock::time_point window_start;
  };
  using Mark = std::pair<Clock::time_point, json::Uuid>;

  std::vector<OutputBatch> take(Clock::time_point now, bool all);
  // Takes the entry's frames and starts its next window at `now`.
  OutputBatch flush(std::map<json::Uuid, Entry>::iterator it, Clock::time_point now);
  // Drops the entries whose window ended by `now` with nothing held.
  void forget_idle(Clock::time_point now);

  std::map<json::Uuid, Entry> entries_;
  // The entries holding frames, by the end of their window.
  std::set<Mark> due_;
  // Each time an entry was left empty, with its window start then, oldest first; a mark whose
  // entry has moved on since is passed over.
  std::deque<Mark> emptied_;
};

}  // namespace korvel::app::conn
