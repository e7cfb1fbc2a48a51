#include "app/connection/output_batcher.h"

#include "protocol/json/text_writer.h"

namespace korvel::app::conn {

std::string output_batch_payload(const OutputBatch& batch) {
  std::string out = "{\"session_id\":";
  json::append_quoted_uuid(out, batch.session_id);
  out += ",\"frames\":[";
  for (std::size_t i = 0; i < batch.frames.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"seq\":" + std::to_string(batch.frames[i].seq) + ",\"data\":";
    json::append_string(out, batch.frames[i].data);
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<OutputBatch> OutputBatcher::push(const json::Uuid& session, OutputFrame frame,
                                               Clock::time_point now) {
  auto it = entries_.find(session);
  if (it == entries_.end()) {
    entries_.emplace(session, Entry{0, {}, now});
    return OutputBatch{session, {std::move(frame)}};
  }
  Entry& entry = it->second;
  entry.pending_bytes += frame.data.size();
  entry.frames.push_back(std::move(frame));
  if (now < entry.window_start + kFlushWindow && entry.pending_bytes < kBatchByteLimit) {
    return std::nullopt;
  }
  OutputBatch batch{session, std::move(entry.frames)};
  entry.frames.clear();
  entry.window_start = now;
  entry.pending_bytes = 0;
  return batch;
}

std::vector<OutputBatch> OutputBatcher::take(Clock::time_point now, bool all) {
  std::vector<OutputBatch> batches;
  for (auto& [session, entry] : entries_) {
    if (entry.frames.empty()) continue;
    if (!all && entry.window_start + kFlushWindow > now) continue;
    batches.push_back(OutputBatch{session, std::move(entry.frames)});
    entry.frames.clear();
    entry.window_start = now;
    entry.pending_bytes = 0;
  }
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.frames.empty() && item.second.window_start + kFlushWindow <= now;
  });
  return batches;
}

std::vector<OutputBatch> OutputBatcher::take_due(Clock::time_point now) {
  return take(now, false);
}

std::vector<OutputBatch> OutputBatcher::take_all(Clock::time_point now) {
  return take(now, true);
}

std::optional<OutputBatcher::Clock::time_point> OutputBatcher::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [session, entry] : entries_) {
    if (entry.frames.empty()) continue;
    const auto due = entry.window_start + kFlushWindow;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

}  // namespace korvel::app::conn
