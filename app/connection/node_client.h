#pragma once

// The handle through which every part of the application writes to one authenticated node
// connection, and the one writer task that owns the socket's writing side. The writer serves a
// priority lane (terminal input, pings, pongs) before a normal lane (JSON requests), and cuts a
// request of 16385 bytes or more into Chunk frames of 16384 bytes, so that a keystroke never
// waits behind more than one frame of a large request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/send_room.h"
#include "app/waits/task_wait.h"
#include "core/result/result.h"
#include "net/websocket.h"
#include "protocol/messages.h"

namespace korvel::app {
class AppLog;
}

namespace korvel::app::conn {

inline constexpr std::size_t kPriorityLaneCapacity = 64;
inline constexpr std::size_t kNormalLaneCapacity = 256;
// The most bytes of requests the normal lane holds (with the room held for requests not yet
// made): past it a request waits for room, so that a node that takes nothing (a dead link) holds
// no more than this and the one request the writer is writing. A request larger than this goes
// alone, once the lane is empty.
inline constexpr std::size_t kNormalLaneBytes = std::size_t{32} << 20;
// The most bytes of terminal input the commands that send it on one connection hold at once, from
// their start until their last piece is queued: past it an input is refused at once with
// `kInputRefused`, so that a node that takes nothing holds no more than this of it whatever the
// lane. An input larger than this goes alone, once nothing else is held.
inline constexpr std::size_t kInputHeldBytes = std::size_t{32} << 20;
inline constexpr std::string_view kInputRefused =
    "the node is not taking terminal input: 32 MiB of it wait already; try again once it has";
// A text of this many bytes or more leaves as Chunk frames.
inline constexpr std::size_t kChunkingThreshold = 16385;
inline constexpr std::size_t kChunkPieceSize = 16384;
// What a send meets once the writer has ended.
inline constexpr std::string_view kWriterGone = "ws writer task gone";
inline constexpr std::string_view kSendTimedOut =
    "timed out waiting for the node to take the request";

// Why a send failed, for a caller that acts on it: its error has these words.
enum class SendFailure {
  writer_gone,  // kWriterGone
  timed_out,    // kSendTimedOut
};

// One WebSocket message queued for the writer.
struct WsItem {
  enum class Kind { text, binary, ping, pong };
  Kind kind = Kind::text;
  std::string data;
};

// Stops a connection's task from outside; safe to call from any thread, more than once.
struct TaskHandle {
  std::function<void()> abort;
};

class Lanes;

class NodeClient {
 public:
  // Starts the writer task on the socket's executor (the network thread).
  static std::pair<std::shared_ptr<NodeClient>, TaskHandle> start(
      std::shared_ptr<net::WebSocket> socket, AppLog* log);
  ~NodeClient();
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  // Queue on the normal lane, waiting while it is full (holding no thread in a task) until the
  // deadline or the end of `scope`, then `kSendTimedOut`. Never call from the network thread.
  // "ws writer task gone" once the writer has ended, also while waiting.
  Status<> send_message(const ClientMessage& message, TaskClock::time_point deadline,
                        WaitScope& scope);
  Status<> send_text(std::string json_text, TaskClock::time_point deadline, WaitScope& scope);
  // Holds `bytes` of the normal lane's room, waiting for it as above, for a request that is
  // costly to make (an upload's window, before its file is read): the send handed the room queues
  // in its place, and a room dropped unsent gives its bytes back.
  Result<SendRoom> reserve_room(std::size_t bytes, TaskClock::time_point deadline,
                                WaitScope& scope);
  Status<> send_text(std::string json_text, TaskClock::time_point deadline, WaitScope& scope,
                     SendRoom& room);
  // Holds `bytes` of terminal input for one command, at once or not at all (`kInputRefused`);
  // the room given back when dropped.
  Result<SendRoom> hold_input(std::size_t bytes);
  // Queue on the priority lane, waiting as above.
  Status<> send_priority(WsItem item, TaskClock::time_point deadline, WaitScope& scope);
  // The same, waiting for room for the ordinary send limit.
  Status<> send_message(const ClientMessage& message, WaitScope& scope) {
    return send_message(message, TaskClock::now() + kSendLimit, scope);
  }
  Status<> send_text(std::string json_text, WaitScope& scope) {
    return send_text(std::move(json_text), TaskClock::now() + kSendLimit, scope);
  }
  Status<> send_priority(WsItem item, WaitScope& scope) {
    return send_priority(std::move(item), TaskClock::now() + kSendLimit, scope);
  }
  // Queue without waiting; false when the lane is full. Errors as above.
  Result<bool> try_send_priority(WsItem item);
  Result<bool> try_send_text(std::string json_text);

  // The round trip of the last ping with a payload, once, when `payload` is that ping's.
  std::optional<std::chrono::nanoseconds> take_ping_rtt(std::string_view payload);

  // The reader received a frame at `now_ms` (milliseconds on the steady clock): counted, and
  // told to the waits for one.
  void note_frame(std::int64_t now_ms);
  // Waits until more than `seen` frames have been received, until the deadline or the scope's
  // end; true when one came.
  bool wait_for_frame_after(std::uint64_t seen, TaskClock::time_point deadline, WaitScope& scope);

  // When the reader last received anything (milliseconds on the steady clock), and how many
  // frames it has received: two frames can come within one millisecond.
  std::atomic<std::int64_t> last_received_ms{0};
  std::atomic<std::uint64_t> frames_received{0};

 private:
  explicit NodeClient(std::shared_ptr<Lanes> lanes);
  std::shared_ptr<Lanes> lanes_;
  std::mutex frame_mutex_;
  TaskCondition frame_came_;
};

}  // namespace korvel::app::conn
