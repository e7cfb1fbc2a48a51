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
  forget_idle(now);
  auto it = entries_.find(session);
  if (it == entries_.end()) {
    entries_.emplace(session, Entry{0, {}, now});
    emptied_.emplace_back(now, session);
    return OutputBatch{session, {std::move(frame)}};
  }
  Entry& entry = it->second;
  const bool was_held = !entry.frames.empty();
  entry.pending_bytes += frame.data.size();
  entry.frames.push_back(std::move(frame));
  const auto window_end = entry.window_start + kFlushWindow;
  if (now < window_end && entry.pending_bytes < kBatchByteLimit) {
    if (!was_held) due_.emplace(window_end, session);
    return std::nullopt;
  }
  if (was_held) due_.erase(Mark{window_end, session});
  return flush(it, now);
}

OutputBatch OutputBatcher::flush(std::map<json::Uuid, Entry>::iterator it, Clock::time_point now) {
  Entry& entry = it->second;
  OutputBatch batch{it->first, std::move(entry.frames)};
  entry.frames.clear();
  entry.window_start = now;
  entry.pending_bytes = 0;
  emptied_.emplace_back(now, it->first);
  return batch;
}

void OutputBatcher::forget_idle(Clock::time_point now) {
  while (!emptied_.empty() && emptied_.front().first + kFlushWindow <= now) {
    const auto [start, session] = emptied_.front();
    emptied_.pop_front();
    auto it = entries_.find(session);
    if (it != entries_.end() && it->second.frames.empty() && it->second.window_start == start) {
      entries_.erase(it);
    }
  }
}

std::vector<OutputBatch> OutputBatcher::take(Clock::time_point now, bool all) {
  std::vector<OutputBatch> batches;
  while (!due_.empty() && (all || due_.begin()->first <= now)) {
    const json::Uuid session = due_.begin()->second;
    due_.erase(due_.begin());
    batches.push_back(flush(entries_.find(session), now));
  }
  forget_idle(now);
  return batches;
}

std::vector<OutputBatch> OutputBatcher::take_due(Clock::time_point now) {
  return take(now, false);
}

std::vector<OutputBatch> OutputBatcher::take_all(Clock::time_point now) {
  return take(now, true);
}

std::optional<OutputBatcher::Clock::time_point> OutputBatcher::next_deadline() const {
  if (due_.empty()) return std::nullopt;
  return due_.begin()->first;
}

std::size_t OutputBatcher::sessions() const {
  return entries_.size();
}

}  // namespace korvel::app::conn
