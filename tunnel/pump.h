#pragma once

// A tunnel stream as the rest of the client sees it: a sink of WebSocket messages and a stream
// of them. Two tasks move the frames: a writer draining the outbound queue into the send half
// and a reader filling the inbound queue from the receive half, answering pings by itself and
// admitting only one small frame until the application has taken it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tunnel/frame.h"

namespace korvel::tunnel {

inline constexpr std::size_t kTunnelQueueCapacity = 16;
// The first frame a peer sends may be at most this large.
inline constexpr std::uint32_t kTunnelFirstFrameLimit = 262'144;

// A WebSocket message on the application side.
struct TunnelMessage {
  enum class Kind { text, binary, ping, pong, close, raw };
  Kind kind = Kind::text;
  std::string data;
  bool operator==(const TunnelMessage&) const = default;
};

struct PumpState;

class TunnelStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TunnelStream(std::shared_ptr<PumpState> state);
  TunnelStream(const TunnelStream&) = delete;
  TunnelStream& operator=(const TunnelStream&) = delete;
  // The reader stops at its next wait; the writer closes the stream once the reader is gone.
  ~TunnelStream();

  boost::asio::any_io_executor get_executor() const;

  // Waits for room in the outbound queue (not past the deadline) and queues the message's
  // frame; a raw frame is accepted and dropped. "tunnel closed" once the writer has ended.
  boost::asio::awaitable<Status<IoError>> send(TunnelMessage message,
                                               std::optional<Clock::time_point> deadline = {},
                                               bool* timed_out = nullptr);
  // Releases the application's sender; the writer ends once the reader's is released too.
  void close_sink();

  // The next message; none at the end of the stream (or at the deadline, told by `timed_out`).
  boost::asio::awaitable<Result<std::optional<TunnelMessage>, IoError>> next(
      std::optional<Clock::time_point> deadline = {}, bool* timed_out = nullptr);

 private:
  // The operations hold the state, not `this`: dropping the stream while one waits is harmless.
  std::shared_ptr<PumpState> state_;
};

// Starts the writer and the reader on `executor` and returns the application's side.
std::unique_ptr<TunnelStream> spawn_tunnel_pump(boost::asio::any_io_executor executor,
                                                std::shared_ptr<ByteSender> send,
                                                std::shared_ptr<ByteReceiver> receive);

}  // namespace korvel::tunnel
