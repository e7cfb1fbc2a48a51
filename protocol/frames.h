#pragma once

// Binary WebSocket frames of a node connection, and the reading stage that turns a
// connection's incoming binary messages back into what the rest of the program reads.
//
// Terminal traffic travels in binary frames so that terminal bytes are never escaped into
// JSON; JSON texts too large for one WebSocket message travel as a run of Chunk frames.
// Every frame starts with a one-byte kind; integers are big-endian; a session id is the
// 16 bytes of a UUID.
//
//   0x01 Output       session id[16] seq[8 BE] payload...      (node to client)  min 25
//   0x02 (unnamed)    same layout as Output                    (node to client)  min 25
//   0x03 Input        session id[16] bytes...                  (client to node)  min 17
//   0x04 Chunk        stream id[4 BE] flags[1] piece...        (both ways)       min 6
//   0x05 Output-Part  same layout as Output, a leading piece   (node to client)  min 25

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result/result.h"

namespace korvel::frames {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using SessionId = std::array<std::uint8_t, 16>;

// The bytes of a text, for handing JSON texts to the builders.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

enum class FrameKind : std::uint8_t {
  kOutput = 0x01,
  kOutputKind2 = 0x02,
  kInput = 0x03,
  kChunk = 0x04,
  kOutputPart = 0x05,
};

inline constexpr std::size_t kOutputFrameMinSize = 25;
inline constexpr std::size_t kInputFrameMinSize = 17;
inline constexpr std::size_t kChunkFrameMinSize = 6;

// Frames with the Output layout. The three kinds are distinct types so that a consumer that
// wants whole terminal output cannot mistake a leading piece (Output-Part) or the kind the
// client does not act on (0x02) for it.
template <FrameKind K>
struct OutputLayoutFrame {
  static constexpr FrameKind kKind = K;
  SessionId session_id{};
  std::uint64_t seq = 0;
  Bytes payload;

  bool operator==(const OutputLayoutFrame&) const = default;
};

// Whole terminal output of one session.
using OutputFrame = OutputLayoutFrame<FrameKind::kOutput>;
// Kind 0x02: sent by nodes with the Output layout; the client decodes it and does not act on it.
using OutputKind2Frame = OutputLayoutFrame<FrameKind::kOutputKind2>;
// A leading piece of one terminal output chunk; an Output frame of the same seq ends it.
using OutputPartFrame = OutputLayoutFrame<FrameKind::kOutputPart>;

// Terminal input for one session.
struct InputFrame {
  static constexpr FrameKind kKind = FrameKind::kInput;
  SessionId session_id{};
  Bytes bytes;

  bool operator==(const InputFrame&) const = default;
};

// One piece of a chunked JSON message.
struct ChunkFrame {
  static constexpr FrameKind kKind = FrameKind::kChunk;
  std::uint32_t stream_id = 0;
  bool last = false;  // bit 0 of the flags byte; the other bits are ignored
  Bytes piece;

  bool operator==(const ChunkFrame&) const = default;
};

using BinaryFrame =
    std::variant<OutputFrame, OutputKind2Frame, InputFrame, ChunkFrame, OutputPartFrame>;

FrameKind kind_of(const BinaryFrame& frame);

// ---- Builders ----

// 0x03, the session id, the input bytes (which may be empty).
Bytes build_input_frame(const SessionId& session_id, ByteView input);

// 0x04, the stream id, 1 when last else 0, the piece (which may be empty).
Bytes build_chunk_frame(std::uint32_t stream_id, bool last, ByteView piece);

// The Chunk frames that carry `bytes` under one stream id, in order: pieces of `piece_size`
// bytes (0 counts as 1), the remainder in the last; at least one frame, so an empty text gives
// one frame with an empty piece. Only the last frame has the last-piece flag.
std::vector<Bytes> split_into_chunk_frames(std::uint32_t stream_id, ByteView bytes,
                                           std::size_t piece_size);

// The two kinds a client or the reading stage ever builds with the Output layout.
enum class OutputFrameKind : std::uint8_t {
  kOutput = static_cast<std::uint8_t>(FrameKind::kOutput),
  kOutputPart = static_cast<std::uint8_t>(FrameKind::kOutputPart),
};

// The kind byte, the session id, seq, then the payload pieces one after another.
Bytes build_output_frame(OutputFrameKind kind, const SessionId& session_id, std::uint64_t seq,
                         std::span<const ByteView> pieces);
Bytes build_output_frame(OutputFrameKind kind, const SessionId& session_id, std::uint64_t seq,
                         std::initializer_list<ByteView> pieces);

// ---- Decoder ----

// Decodes one binary WebSocket message. Payloads are copied out as raw bytes, unchecked.
// Fails on an empty message, an unknown kind (0x00, above 0x05) and a message shorter than
// its kind's minimum size; the error text names which.
Result<BinaryFrame> decode_binary_frame(ByteView message);

// The session and number of an Output frame (kind 0x01, at least kOutputFrameMinSize bytes),
// read in place: its payload is the message past kOutputFrameMinSize. None for any other
// message, as decode_binary_frame would give no OutputFrame for it.
struct OutputHeader {
  SessionId session_id;
  std::uint64_t seq;
};
std::optional<OutputHeader> output_header(ByteView message);

// ---- Reading stage ----

struct ReaderLimits {
  // Chunked JSON messages being rebuilt at once, and the size of one rebuilt message; a
  // message of exactly max_message_bytes is accepted.
  std::size_t max_chunk_streams = 16;
  std::size_t max_message_bytes = std::size_t{64} << 20;
  // The memory reserved for all chunked messages being rebuilt together, so that many streams
  // cannot each take a message's worth.
  std::size_t max_chunk_bytes = std::size_t{64} << 20;
  // Sessions whose terminal output is held in parts, and the memory reserved for all of them
  // together (a single output may use the whole budget).
  std::size_t max_output_sessions = 256;
  std::size_t max_output_bytes = std::size_t{64} << 20;
};

// Why the stage dropped something it had been given. The connection stays up either way.
enum class DropReason : std::uint8_t {
  kTooManyChunkStreams,  // the first piece of one stream too many
  kChunkTooLarge,        // a piece that would take its message over the limit; the message is gone
  kChunkNotUtf8,         // a rebuilt message whose bytes are not UTF-8
  kChunksOverBudget,     // a piece over the budget of all streams; its message is gone
  kTooManyOutputSessions,  // an Output-Part frame of one session too many
  kOutputTooLarge,         // an Output-Part frame over the budget; that session's parts are gone
};

// The error text of a drop, e.g. "too many chunked messages in flight".
std::string_view drop_reason_text(DropReason reason);

// The warning the stage's owner logs for a drop, under kLogTarget. A refused piece or part is
// logged with the field "error" set to drop_reason_text; a message that is not UTF-8 has no field.
struct DropWarning {
  std::string_view message;
  std::string_view error;  // empty: no field
};
DropWarning drop_warning(DropReason reason);
inline constexpr std::string_view kLogTarget = "korvel_util::ws_frames";

namespace step {
// Hand the binary message on exactly as it was received.
struct PassOn {};
// Nothing to hand on (held as a part, or a malformed Chunk or Output-Part frame dropped
// silently); read the next message.
struct Consumed {};
// A chunked JSON message, complete and valid UTF-8: hand it on as a text message. Kept in the
// buffer it was rebuilt in (never reserved past the message limit), so that it can be moved on
// as the text it is and nothing is copied.
struct Text {
  std::string bytes;
  std::string_view text() const { return bytes; }
};
// A terminal output joined from its parts: hand these bytes on as one Output frame.
struct Binary {
  Bytes bytes;
};
// Dropped: log drop_warning(reason), read the next message.
struct Dropped {
  DropReason reason;
};
}  // namespace step

using ReadStep =
    std::variant<step::PassOn, step::Consumed, step::Text, step::Binary, step::Dropped>;

// The reading stage of one connection: every binary message the connection receives goes
// through take_binary before anyone reads it, so that the readers above see only text messages
// (sent whole or rebuilt from Chunk frames), whole Output frames, and other binary messages
// untouched. Text, control messages, errors and the end of the stream bypass it. Owned by the
// one task that reads the connection.
class ChunkedMessageReader {
 public:
  ChunkedMessageReader() = default;
  explicit ChunkedMessageReader(const ReaderLimits& limits) : limits_(limits) {}

  ReadStep take_binary(ByteView message);

  // Drops the chunked messages whose last piece came before `cutoff`, so that streams a peer
  // never finishes do not keep their share of the budget; answers how many went.
  std::size_t drop_idle_chunks(std::chrono::steady_clock::time_point cutoff);

  std::size_t pending_chunk_streams() const { return chunks_.size(); }
  std::size_t pending_output_sessions() const { return outputs_.size(); }
  // Bytes of memory reserved for everything held; never above what the limits allow.
  std::size_t held_capacity() const;

 private:
  struct PendingChunks {
    std::uint32_t stream_id;
    std::string bytes;
    std::chrono::steady_clock::time_point last_piece = std::chrono::steady_clock::now();
  };
  struct PendingOutput {
    SessionId session_id;
    std::uint64_t seq;
    Bytes bytes;
  };

  ReadStep take_chunk(ByteView message);
  ReadStep take_output_part(ByteView message);
  ReadStep take_output(ByteView message);
  std::size_t output_capacity() const;
  std::size_t chunk_capacity() const;

  ReaderLimits limits_;
  std::vector<PendingChunks> chunks_;
  std::vector<PendingOutput> outputs_;
};

}  // namespace korvel::frames
