#include "app/waits/line_writer.h"

#include <algorithm>

#include "platform/stream_waits.h"

namespace korvel::app {
namespace {

// How long a wait without a wake event waits at most before it looks at the end's deadline again.
constexpr std::chrono::milliseconds kLookWithoutWake{100};

// The wait's time-out: none without a deadline, unless no wake event can end it.
std::optional<std::chrono::milliseconds> time_until(std::optional<TaskClock::time_point> deadline,
                                                    bool wakes) {
  std::optional<std::chrono::milliseconds> left;
  if (deadline) left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TaskClock::now());
  if (!wakes) left = left ? std::min(*left, kLookWithoutWake) : kLookWithoutWake;
  return left;
}

}  // namespace

LineWriter::LineWriter(std::FILE* out, Gone on_gone, Gone on_given_up)
    : out_(out),
      wake_(platform::WakeEvent::make()),
      on_gone_(std::move(on_gone)),
      on_given_up_(std::move(on_given_up)) {
  // A stream with a handle is written through it even without a wake event (the waits then look
  // at the deadline now and then): the stream's own writes take a refusal for a while (an
  // interrupted call, memory short) for a failure, and so for a closed output.
  const auto handle = platform::handle_of_stream(out);
  if (const auto piece = handle ? platform::write_piece_of(*handle) : std::nullopt) {
    handle_ = handle;
    piece_ = *piece;
  }
  thread_ = std::thread([this] { work(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    if (!end_deadline_) end_deadline_ = TaskClock::now() + kFinishLimit;
  }
  work_ready_.notify_all();
  room_.notify_all();
  wake_.set();
  thread_.join();
}

bool LineWriter::write_line(std::string line) {
  line.push_back('\n');
  {
    std::unique_lock lock(mutex_);
    const auto fits = [&] {
      return queued_bytes_ == 0 || queued_bytes_ + line.size() <= kMostQueuedBytes;
    };
    // The wait ends as the reader takes bytes, when it is found gone, or at the end: the writer
    // ends it, so it belongs to no scope.
    room_.wait(
        lock, [&] { return gone_ || end_deadline_ || fits(); }, nullptr);
    if (gone_ || !fits()) return false;
    const std::size_t size = line.size();
    queue_.push_back(Item{std::move(line), nullptr, nullptr});
    queued_bytes_ += size;
  }
  work_ready_.notify_one();
  return true;
}

void LineWriter::write_pieces(const std::function<bool(std::string&)>& next) {
  auto done = std::make_shared<Handover<bool>>();
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    queue_.push_back(Item{{}, &next, done});
  }
  work_ready_.notify_one();
  (void)done->take();
}

bool LineWriter::hold_input_while_full() {
  std::unique_lock lock(mutex_);
  const auto released = [&] {
    return gone_ || end_deadline_ || input_released_ || queued_bytes_ <= kHoldInputBytes;
  };
  if (released()) return false;
  // Ended by the reader taking lines, its going, the end or the release: the writer's own, so
  // it belongs to no scope.
  room_.wait(lock, released, nullptr);
  return true;
}

void LineWriter::release_input() {
  {
    std::lock_guard lock(mutex_);
    input_released_ = true;
  }
  room_.notify_all();
}

void LineWriter::begin_end(TaskClock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    end_deadline_ = end_deadline_ ? std::min(*end_deadline_, deadline) : deadline;
  }
  room_.notify_all();
  wake_.set();
}

bool LineWriter::gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

void LineWriter::work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= item.line.size();
    }
    room_.notify_all();
    const Wrote wrote = write_item(item);
    if (item.done) item.done->fill(nullptr, wrote == Wrote::all);
    if (wrote != Wrote::all) become_gone(wrote);
  }
}

LineWriter::Wrote LineWriter::write_item(Item& item) {
  if (gone()) return Wrote::closed;
  if (!item.next) return write_all(item.line);
  std::string piece;
  while ((*item.next)(piece)) {
    if (const Wrote wrote = write_all(piece); wrote != Wrote::all) return wrote;
    piece.clear();
  }
  return write_all("\n");
}

std::optional<TaskClock::time_point> LineWriter::give_up_at() const {
  std::lock_guard lock(mutex_);
  return end_deadline_;
}

LineWriter::Wrote LineWriter::write_all(std::string_view bytes) {
  if (!handle_) {
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    return std::fflush(out_) == 0 ? Wrote::all : Wrote::closed;
  }
  while (!bytes.empty()) {
    const std::optional<TaskClock::time_point> deadline = give_up_at();
    const platform::Moved written =
        platform::write_waiting(*handle_, bytes.substr(0, std::min(bytes.size(), piece_)), wake_,
                                time_until(deadline, wake_.valid()));
    switch (written.kind) {
      case platform::Moved::Kind::moved:
        bytes.remove_prefix(written.size);
        break;
      case platform::Moved::Kind::woken:
        // The end has begun (or the writer goes): the deadline is looked at again.
        wake_.clear();
        break;
      case platform::Moved::Kind::timed_out:
        if (deadline && TaskClock::now() >= *deadline) return Wrote::given_up;
        break;
      case platform::Moved::Kind::end:
      case platform::Moved::Kind::failed:
        return Wrote::closed;
    }
  }
  return Wrote::all;
}

void LineWriter::become_gone(Wrote why) {
  std::deque<Item> dropped;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !gone_;
    gone_ = true;
    dropped.swap(queue_);
    queued_bytes_ = 0;
  }
  room_.notify_all();
  for (Item& item : dropped) {
    if (item.done) item.done->fill(nullptr, false);
  }
  if (!first) return;
  if (why == Wrote::closed && on_gone_) on_gone_();
  if (why == Wrote::given_up && on_given_up_) on_given_up_();
}

}  // namespace korvel::app
