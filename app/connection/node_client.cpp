#include "app/connection/node_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/log/app_log.h"
#include "core/asio_helpers.h"
#include "core/text/utf8.h"
#include "protocol/frames.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "korvel_app_lib::ws::client";
}  // namespace

struct PingProbe {
  std::string payload;
  std::chrono::steady_clock::time_point sent_at;
};

// The two lanes, shared by every holder of the client and the writer. Senders wait for room
// until their deadline (a task's wait holds no thread); the writer waits on a timer of its own
// frame that a sender cancels through the network thread. The lanes hold nothing of the network
// thread's, so a holder may outlive it.
class Lanes {
 public:
  Lanes(asio::any_io_executor executor) : executor_(executor) {}

  enum class Push { queued, full, closed };

  // Without a deadline, a full lane answers `full` at once. `reserved` bytes of the normal lane's
  // were held for this item (reserve()); the item takes their place.
  Push push(bool priority, WsItem item, std::optional<TaskClock::time_point> deadline,
            WaitScope* scope, std::size_t reserved = 0) {
    std::unique_lock lock(mutex_);
    auto& lane = priority ? priority_ : normal_;
    const std::size_t capacity = priority ? kPriorityLaneCapacity : kNormalLaneCapacity;
    const std::size_t bytes = priority ? 0 : item.data.size();
    normal_bytes_ -= std::min(reserved, normal_bytes_);
    if (reserved > 0) normal_room_.notify_all();
    // The priority lane is bounded by its count alone: its items are small.
    const auto room = [&] { return lane.size() < capacity && (priority || bytes_fit(bytes)); };
    if (deadline) {
      (priority ? priority_room_ : normal_room_)
          .wait_until(
              lock, *deadline, [&] { return closed_ || room(); }, scope);
    }
    if (closed_) return Push::closed;
    if (!room()) return Push::full;
    normal_bytes_ += bytes;
    lane.push_back(std::move(item));
    wake_writer(lock);
    return Push::queued;
  }

  // Holds `bytes` of the normal lane's room for an item not yet made, waiting for it as push()
  // does; false at the deadline or the scope's end, and when closed.
  Push reserve(std::size_t bytes, TaskClock::time_point deadline, WaitScope& scope) {
    std::unique_lock lock(mutex_);
    normal_room_.wait_until(
        lock, deadline, [&] { return closed_ || bytes_fit(bytes); }, &scope);
    if (closed_) return Push::closed;
    if (!bytes_fit(bytes)) return Push::full;
    normal_bytes_ += bytes;
    return Push::queued;
  }
  void give_back(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    normal_bytes_ -= std::min(bytes, normal_bytes_);
    normal_room_.notify_all();
  }

  bool hold_input(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (input_held_ > 0 && input_held_ + bytes > kInputHeldBytes) return false;
    input_held_ += bytes;
    return true;
  }
  void give_back_input(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    input_held_ -= std::min(bytes, input_held_);
  }

  // The writer's next item: priority first, then (only with an empty backlog) normal.
  enum class Source { none, priority, normal, closed };
  Source take(bool backlog_empty, WsItem& out) {
    std::unique_lock lock(mutex_);
    if (closed_) return Source::closed;
    if (!priority_.empty()) {
      out = std::move(priority_.front());
      priority_.pop_front();
      priority_room_.notify_one();
      return Source::priority;
    }
    if (backlog_empty && !normal_.empty()) {
      out = std::move(normal_.front());
      normal_.pop_front();
      normal_bytes_ -= std::min(out.data.size(), normal_bytes_);
      // The bytes freed may let several smaller requests in.
      normal_room_.notify_all();
      return Source::normal;
    }
    if (!backlog_empty) return Source::none;
    writer_waiting_ = true;
    return Source::none;
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    priority_.clear();
    normal_.clear();
    normal_bytes_ = 0;
    priority_room_.notify_all();
    normal_room_.notify_all();
    wake_writer(lock);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The writer's wake timer, for as long as its frame lives.
  void writer_present(asio::steady_timer* wake) {
    std::lock_guard lock(mutex_);
    wake_ = wake;
  }
  // The writer's frame is gone, ended or destroyed with its executor: nothing is posted to wake
  // it any more, so a holder dropped after the network thread stopped posts nothing there.
  void writer_gone() {
    std::unique_lock lock(mutex_);
    wake_ = nullptr;
    writer_waiting_ = false;
    lock.unlock();
    close();
  }

  std::mutex probe_mutex;
  std::optional<PingProbe> probe;

 private:
  void wake_writer(std::unique_lock<std::mutex>&) {
    if (!writer_waiting_ || !wake_) return;
    writer_waiting_ = false;
    asio::post(executor_, [keep = weak_self] {
      if (auto alive = keep.lock()) alive->cancel_wake();
    });
  }

 public:
  std::weak_ptr<Lanes> weak_self;

 private:
  void cancel_wake() {
    std::lock_guard lock(mutex_);
    if (wake_) wake_->cancel();
  }

  // An item fits while the normal lane holds no more than its byte bound with it; a lane that
  // holds nothing takes any item, so that one larger than the bound still goes, alone.
  bool bytes_fit(std::size_t bytes) const {
    return normal_bytes_ == 0 || normal_bytes_ + bytes <= kNormalLaneBytes;
  }

  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  asio::steady_timer* wake_ = nullptr;
  // One freed place wakes one waiting sender of that lane.
  TaskCondition priority_room_;
  TaskCondition normal_room_;
  std::deque<WsItem> priority_;
  std::deque<WsItem> normal_;
  // The bytes of the normal lane's items and of the room held for items not yet made.
  std::size_t normal_bytes_ = 0;
  // The bytes of terminal input its commands hold (hold_input()).
  std::size_t input_held_ = 0;
  bool closed_ = false;
  bool writer_waiting_ = false;
};

namespace {

// Lends the lanes the writer's wake timer while the writer's frame lives, however it ends.
class WriterPresence {
 public:
  WriterPresence(std::shared_ptr<Lanes> lanes, asio::steady_timer& wake)
      : lanes_(std::move(lanes)) {
    lanes_->writer_present(&wake);
  }
  ~WriterPresence() { lanes_->writer_gone(); }
  WriterPresence(const WriterPresence&) = delete;
  WriterPresence& operator=(const WriterPresence&) = delete;

 private:
  std::shared_ptr<Lanes> lanes_;
};

asio::awaitable<Status<net::WsError>> write_item(net::WebSocket& socket, const WsItem& item) {
  switch (item.kind) {
    case WsItem::Kind::text:
      co_return co_await socket.send_text(item.data);
    case WsItem::Kind::binary:
      co_return co_await socket.send_binary(
          {reinterpret_cast<const std::uint8_t*>(item.data.data()), item.data.size()});
    case WsItem::Kind::ping:
      co_return co_await socket.send_ping(item.data);
    case WsItem::Kind::pong:
      co_return co_await socket.send_pong(item.data);
  }
  co_return Unit{};
}

asio::awaitable<void> run_writer(std::shared_ptr<net::WebSocket> socket,
                                 std::shared_ptr<Lanes> lanes, AppLog* log) {
  asio::steady_timer wake(co_await asio::this_coro::executor);
  const WriterPresence presence(lanes, wake);
  std::deque<WsItem> backlog;
  std::uint32_t next_stream_id = 0;
  const auto failed = [&](std::string_view lane, const net::WsError& error) {
    if (log) {
      log->log(LogLevel::warn, kTarget,
               lane == "priority" ? "ws writer: send failed (priority)"
                                  : "ws writer: send failed (normal)",
               {{"error", error.message}});
    }
  };
  for (;;) {
    WsItem item;
    const Lanes::Source source = lanes->take(backlog.empty(), item);
    if (source == Lanes::Source::closed) break;
    if (source == Lanes::Source::priority) {
      if (item.kind == WsItem::Kind::ping && !item.data.empty()) {
        std::lock_guard lock(lanes->probe_mutex);
        lanes->probe = PingProbe{item.data, std::chrono::steady_clock::now()};
      }
      if (auto written = co_await write_item(*socket, item); !written) {
        failed("priority", written.error());
        break;
      }
      continue;
    }
    if (source == Lanes::Source::normal) {
      if (item.kind == WsItem::Kind::text && item.data.size() >= kChunkingThreshold) {
        const std::uint32_t stream_id = next_stream_id++;
        for (frames::Bytes& frame : frames::split_into_chunk_frames(
                 stream_id, frames::bytes_of(item.data), kChunkPieceSize)) {
          backlog.push_back(WsItem{WsItem::Kind::binary, std::string(frame.begin(), frame.end())});
        }
      } else {
        backlog.push_back(std::move(item));
      }
      continue;
    }
    if (!backlog.empty()) {
      WsItem front = std::move(backlog.front());
      backlog.pop_front();
      if (auto written = co_await write_item(*socket, front); !written) {
        failed("normal", written.error());
        break;
      }
      continue;
    }
    wake.expires_at(asio::steady_timer::time_point::max());
    co_await wake.async_wait(kNoThrow);
  }
  if (log) log->log(LogLevel::debug, kTarget, "ws writer task exiting");
}

}  // namespace

NodeClient::NodeClient(std::shared_ptr<Lanes> lanes) : lanes_(std::move(lanes)) {}

void NodeClient::note_frame(std::int64_t now_ms) {
  last_received_ms.store(now_ms);
  {
    std::lock_guard lock(frame_mutex_);
    frames_received.fetch_add(1);
  }
  frame_came_.notify_all();
}

bool NodeClient::wait_for_frame_after(std::uint64_t seen, TaskClock::time_point deadline,
                                      WaitScope& scope) {
  std::unique_lock lock(frame_mutex_);
  return frame_came_.wait_until(
      lock, deadline, [&] { return frames_received.load() > seen; }, &scope);
}

NodeClient::~NodeClient() {
  // The last holder is gone: the writer ends once it sees the closed lanes.
  lanes_->close();
}

std::pair<std::shared_ptr<NodeClient>, TaskHandle> NodeClient::start(
    std::shared_ptr<net::WebSocket> socket, AppLog* log) {
  auto lanes = std::make_shared<Lanes>(socket->get_executor());
  lanes->weak_self = lanes;
  std::shared_ptr<NodeClient> client(new NodeClient(lanes));
  asio::co_spawn(socket->get_executor(), run_writer(socket, lanes, log), asio::detached);
  TaskHandle handle{[weak = std::weak_ptr<Lanes>(lanes)] {
    if (auto alive = weak.lock()) alive->close();
  }};
  return {std::move(client), std::move(handle)};
}

namespace {
Status<> waited_push_status(Lanes::Push outcome) {
  switch (outcome) {
    case Lanes::Push::queued:
      return Unit{};
    case Lanes::Push::full:
      return Error{SendFailure::timed_out, std::string(kSendTimedOut)};
    case Lanes::Push::closed:
      break;
  }
  return Error{SendFailure::writer_gone, std::string(kWriterGone)};
}

// A text that is not UTF-8 is refused before it is queued: the writer would fail on it and end
// the connection, or send its pieces in binary frames that the node cannot join into a text.
Status<> text_to_send(std::string_view text) {
  if (!is_valid_utf8(text)) return Error{std::string(net::kNotUtf8TextFrame)};
  return Unit{};
}

Status<> item_to_send(const WsItem& item) {
  if (item.kind != WsItem::Kind::text) return Unit{};
  return text_to_send(item.data);
}
}  // namespace

Status<> NodeClient::send_message(const ClientMessage& message, TaskClock::time_point deadline,
                                  WaitScope& scope) {
  return send_text(write_client_message_json(message), deadline, scope);
}

Status<> NodeClient::send_text(std::string json_text, TaskClock::time_point deadline,
                               WaitScope& scope) {
  if (auto text = text_to_send(json_text); !text) return text.error();
  return waited_push_status(
      lanes_->push(false, WsItem{WsItem::Kind::text, std::move(json_text)}, deadline, &scope));
}

Result<SendRoom> NodeClient::reserve_room(std::size_t bytes, TaskClock::time_point deadline,
                                          WaitScope& scope) {
  if (auto held = waited_push_status(lanes_->reserve(bytes, deadline, scope)); !held) {
    return std::move(held).error();
  }
  return SendRoom(bytes, [weak = std::weak_ptr<Lanes>(lanes_)](std::size_t held) {
    if (auto alive = weak.lock()) alive->give_back(held);
  });
}

Result<SendRoom> NodeClient::hold_input(std::size_t bytes) {
  if (!lanes_->hold_input(bytes)) return Error{std::string(kInputRefused)};
  return SendRoom(bytes, [weak = std::weak_ptr<Lanes>(lanes_)](std::size_t held) {
    if (auto alive = weak.lock()) alive->give_back_input(held);
  });
}

Status<> NodeClient::send_text(std::string json_text, TaskClock::time_point deadline,
                               WaitScope& scope, SendRoom& room) {
  if (auto text = text_to_send(json_text); !text) return text.error();
  return waited_push_status(lanes_->push(false, WsItem{WsItem::Kind::text, std::move(json_text)},
                                         deadline, &scope, room.take()));
}

Status<> NodeClient::send_priority(WsItem item, TaskClock::time_point deadline, WaitScope& scope) {
  if (auto text = item_to_send(item); !text) return text.error();
  return waited_push_status(lanes_->push(true, std::move(item), deadline, &scope));
}

Result<bool> NodeClient::try_send_priority(WsItem item) {
  if (auto text = item_to_send(item); !text) return text.error();
  switch (lanes_->push(true, std::move(item), std::nullopt, nullptr)) {
    case Lanes::Push::queued:
      return true;
    case Lanes::Push::full:
      return false;
    case Lanes::Push::closed:
      break;
  }
  return Error{SendFailure::writer_gone, std::string(kWriterGone)};
}

Result<bool> NodeClient::try_send_text(std::string json_text) {
  if (auto text = text_to_send(json_text); !text) return text.error();
  switch (lanes_->push(false, WsItem{WsItem::Kind::text, std::move(json_text)}, std::nullopt,
                       nullptr)) {
    case Lanes::Push::queued:
      return true;
    case Lanes::Push::full:
      return false;
    case Lanes::Push::closed:
      break;
  }
  return Error{SendFailure::writer_gone, std::string(kWriterGone)};
}

std::optional<std::chrono::nanoseconds> NodeClient::take_ping_rtt(std::string_view payload) {
  std::lock_guard lock(lanes_->probe_mutex);
  if (!lanes_->probe || lanes_->probe->payload != payload) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - lanes_->probe->sent_at;
  lanes_->probe.reset();
  return std::max(std::chrono::nanoseconds(0),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

}  // namespace korvel::app::conn
