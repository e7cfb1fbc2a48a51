/*
 * Writes and reads tunnel frames on a byte stream: one tag byte, a four-byte length with the low
 * byte first, then the payload. Writing sends the header and then the payload, each in full;
 * reading takes the parts in the same order and stops right after the payload, where the next tag
 * begins. An end of the stream before a tag is a normal result, while an end inside a frame is an
 * error. Both directions are coroutines holding references, so the stream, frame and reader must
 * outlive the wait.
 */
#include "tunnel/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::tunnel {

namespace asio = boost::asio;

namespace {

IoError eof_error(std::string message) {
  return IoError{IoError::Kind::unexpected_eof, std::move(message)};
}

// Every byte of `bytes`, or the stream's failure; "write zero" when it takes none.
asio::awaitable<Status<IoError>> write_all(ByteSender& sender,
                                           std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto wrote, co_await sender.write_some(bytes));
    // Without this check a sender that takes nothing would keep the loop going forever.
    if (wrote == 0) co_return IoError{IoError::Kind::write_zero, "failed to write whole buffer"};
    // After a partial write only the rest is offered again: if 3 of 5 bytes were taken, the next
    // call gets the last 2.
    bytes = bytes.subspan(wrote);
  }
  co_return Unit{};
}

// Fills `into` completely; answers how many bytes came before the stream ended.
asio::awaitable<Result<std::size_t, IoError>> read_full(ByteReceiver& receiver,
                                                        std::span<std::uint8_t> into) {
  // A short count is no error here; the caller judges it. For the tag, 0 means the stream is over,
  // while 2 of 4 length bytes means a broken frame.
  std::size_t have = 0;
  while (have < into.size()) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto got, co_await receiver.read_some(into.subspan(have)));
    if (got == 0) break;
    have += got;
  }
  co_return have;
}

}  // namespace

// The shifts fix the byte order whatever the machine's own: tag 1 and length 300 give 1, 44, 1, 0,
// 0.
std::array<std::uint8_t, kTunnelFrameHeader> tunnel_frame_header(std::uint8_t tag,
                                                                 std::uint32_t length) {
  return {tag, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

asio::awaitable<Status<IoError>> write_tunnel_frame(ByteSender& sender, const TunnelFrame& frame) {
  const bool close = frame.kind == TunnelFrameKind::close;
  // A close frame goes out with length 0 even if its payload holds something.
  const std::size_t size = close ? 0 : frame.payload.size();
  // Checked before the first byte goes out, so a refused frame leaves the stream as it was.
  if (size > kTunnelMaxFramePayload) {
    co_return IoError{IoError::Kind::invalid_input,
                      fmt::format("tunnel frame of {} bytes exceeds limit", size)};
  }
  const auto header =
      tunnel_frame_header(static_cast<std::uint8_t>(frame.kind), static_cast<std::uint32_t>(size));
  // Header and payload are separate writes with waits between them, so two frames must not be
  // written to one sender at the same time.
  auto wrote = co_await write_all(sender, header);
  if (!wrote || size == 0) co_return wrote;
  co_return co_await write_all(sender,
                               {reinterpret_cast<const std::uint8_t*>(frame.payload.data()), size});
}

asio::awaitable<Result<TunnelFrameRead, IoError>> read_tunnel_frame(TunnelFrameReader& reader) {
  ByteReceiver& receiver = reader.receiver();
  std::array<std::uint8_t, 1> tag{};
  // The tag is read alone so that an end between frames can be told from one inside a frame.
  auto got = co_await read_full(receiver, tag);
  if (!got) {
    // Some streams may report their end as an error rather than as 0 bytes; at this point both
    // mean the same.
    if (got.error().kind == IoError::Kind::unexpected_eof) co_return TunnelFrameEnd{};
    co_return std::move(got).error();
  }
  if (*got == 0) co_return TunnelFrameEnd{};
  std::array<std::uint8_t, 4> length_bytes{};
  got = co_await read_full(receiver, length_bytes);
  if (!got) co_return std::move(got).error();
  if (*got < length_bytes.size()) co_return eof_error("early eof");
  // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would not fit
  // when shifted by 24.
  const std::uint32_t length =
      std::uint32_t{length_bytes[0]} | std::uint32_t{length_bytes[1]} << 8 |
      std::uint32_t{length_bytes[2]} << 16 | std::uint32_t{length_bytes[3]} << 24;
  // The refused payload stays unread, so the stream is then not at the start of a frame.
  if (length > reader.max_payload) {
    co_return IoError{IoError::Kind::invalid_data,
                      fmt::format("tunnel frame of {} bytes exceeds the {} byte limit", length,
                                  reader.max_payload)};
  }
  // The buffer grows only as fast as the peer really sends.
  std::string payload;
  payload.resize(std::min<std::size_t>(length, kTunnelInitialPayloadBuffer));
  std::size_t have = 0;
  while (have < length) {
    // The size doubles up to `length`: starting from 4 bytes, a 10-byte payload would use 4, 8,
    // then 10. The starting size must not be 0, as doubling would never enlarge it.
    if (have == payload.size()) payload.resize(std::min<std::size_t>(length, payload.size() * 2));
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto part,
        co_await receiver.read_some(
            {reinterpret_cast<std::uint8_t*>(payload.data()) + have, payload.size() - have}));
    if (part == 0) co_return eof_error("tunnel frame truncated mid-payload");
    have += part;
  }
  // The tag is judged only after the payload has been read, so a frame with an unknown tag or bad
  // UTF-8 has been consumed whole when the error is returned.
  switch (tag[0]) {
    case 0:
      if (!is_valid_utf8(payload)) {
        co_return IoError{IoError::Kind::invalid_data, "stream did not contain valid UTF-8"};
      }
      co_return TunnelFrame{TunnelFrameKind::text, std::move(payload)};
    case 1:
      co_return TunnelFrame{TunnelFrameKind::binary, std::move(payload)};
    case 2:
      co_return TunnelFrame{TunnelFrameKind::ping, std::move(payload)};
    case 3:
      co_return TunnelFrame{TunnelFrameKind::pong, std::move(payload)};
    case 4:
      co_return TunnelFrame{TunnelFrameKind::close, {}};
    default:
      co_return IoError{IoError::Kind::invalid_data,
                        fmt::format("unknown tunnel frame tag {}", tag[0])};
  }
}

}  // namespace korvel::tunnel
