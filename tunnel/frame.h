#pragma once

// One message of the node wire protocol on a tunnel stream: a tag byte, the payload length as
// four bytes little-endian, then the payload. Frames follow one another with nothing between.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "tunnel/byte_stream.h"

namespace korvel::tunnel {

enum class TunnelFrameKind : std::uint8_t { text = 0, binary = 1, ping = 2, pong = 3, close = 4 };

struct TunnelFrame {
  TunnelFrameKind kind = TunnelFrameKind::binary;
  std::string payload;  // text frames: valid UTF-8
  bool operator==(const TunnelFrame&) const = default;
};

// The largest payload written (inclusive), and what a reader accepts unless told otherwise.
inline constexpr std::uint32_t kTunnelMaxFramePayload = 268'435'456;
// A payload is read into a buffer of at most this much at first; it grows as bytes arrive.
inline constexpr std::size_t kTunnelInitialPayloadBuffer = 65'536;
inline constexpr std::size_t kTunnelFrameHeader = 5;

// The five header bytes of a frame announcing `length` payload bytes.
std::array<std::uint8_t, kTunnelFrameHeader> tunnel_frame_header(std::uint8_t tag,
                                                                 std::uint32_t length);

// Writes the whole frame; a close frame always goes out with an empty payload. A payload above
// the limit fails before anything is written.
boost::asio::awaitable<Status<IoError>> write_tunnel_frame(ByteSender& sender,
                                                           const TunnelFrame& frame);

struct TunnelFrameEnd {};  // the stream ended at a frame boundary
using TunnelFrameRead = std::variant<TunnelFrame, TunnelFrameEnd>;

class TunnelFrameReader {
 public:
  explicit TunnelFrameReader(std::shared_ptr<ByteReceiver> receiver)
      : receiver_(std::move(receiver)) {}
  std::uint32_t max_payload = kTunnelMaxFramePayload;
  ByteReceiver& receiver() { return *receiver_; }

 private:
  std::shared_ptr<ByteReceiver> receiver_;
};

// The next frame. A length above `max_payload` fails without reading the payload; an unknown
// tag fails after its payload was read. After an error the stream is not resynchronised.
boost::asio::awaitable<Result<TunnelFrameRead, IoError>> read_tunnel_frame(
    TunnelFrameReader& reader);

}  // namespace korvel::tunnel
