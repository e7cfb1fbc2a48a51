#pragma once

// Terminal output held per session so the front end gets at most one event per session every
// 12 ms: a session's first frame goes at once, later ones wait for the window to end or for
// 64 KiB to gather.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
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

// The "korvel:output-batch" payload: {"session_id", "frames": [{"seq", "data"}, ...]}.
std::string output_batch_payload(const OutputBatch& batch);

class OutputBatcher {
 public:
  using Clock = std::chrono::steady_clock;

  std::optional<OutputBatch> push(const json::Uuid& session, OutputFrame frame,
                                  Clock::time_point now);
  std::vector<OutputBatch> take_due(Clock::time_point now);
  std::vector<OutputBatch> take_all(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Entry {
    std::uint64_t pending_bytes = 0;
    std::vector<OutputFrame> frames;
    Clock::time_point window_start;
  };
  std::vector<OutputBatch> take(Clock::time_point now, bool all);

  std::map<json::Uuid, Entry> entries_;
};

}  // namespace korvel::app::conn
