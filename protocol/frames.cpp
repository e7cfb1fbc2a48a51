#include "protocol/frames.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "core/text/utf8.h"

namespace korvel::frames {
namespace {

// A frame's fields as views into the received message, so that the reading stage can append
// pieces without copying them twice. Filled only after the size check, so every view is in
// bounds.
struct OutputView {
  SessionId session_id;
  std::uint64_t seq;
  ByteView payload;
};

struct ChunkView {
  std::uint32_t stream_id;
  bool last;
  ByteView piece;
};

std::uint64_t read_be(ByteView bytes) {
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

void put_be(Bytes& out, std::uint64_t v, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

SessionId read_session_id(ByteView bytes) {
  SessionId id;
  std::copy_n(bytes.begin(), id.size(), id.begin());
  return id;
}

// Callers check the message holds at least kOutputFrameMinSize bytes.
OutputView view_output(ByteView message) {
  return {read_session_id(message.subspan(1, 16)), read_be(message.subspan(17, 8)),
          message.subspan(kOutputFrameMinSize)};
}

// Callers check the message holds at least kChunkFrameMinSize bytes.
ChunkView view_chunk(ByteView message) {
  return {static_cast<std::uint32_t>(read_be(message.subspan(1, 4))), (message[5] & 1) != 0,
          message.subspan(kChunkFrameMinSize)};
}

Bytes to_bytes(ByteView view) {
  return Bytes(view.begin(), view.end());
}

template <class Frame>
Frame output_frame(ByteView message) {
  OutputView v = view_output(message);
  return Frame{v.session_id, v.seq, to_bytes(v.payload)};
}

const char* kind_name(std::uint8_t kind) {
  switch (kind) {
    case 0x01:
      return "Output";
    case 0x02:
      return "kind 0x02";
    case 0x03:
      return "Input";
    case 0x04:
      return "Chunk";
    case 0x05:
      return "Output-Part";
  }
  return "unknown";
}

std::size_t min_size(std::uint8_t kind) {
  switch (kind) {
    case 0x03:
      return kInputFrameMinSize;
    case 0x04:
      return kChunkFrameMinSize;
    default:
      return kOutputFrameMinSize;
  }
}

std::string hex_byte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xf]};
}

// The memory a held text has reserved: its heap block, if it has one. A short text lives inside
// the string object itself and reserves nothing.
std::size_t reserved_bytes(const std::string& text) {
  static const std::size_t kInline = std::string().capacity();
  return text.capacity() > kInline ? text.capacity() : 0;
}

// Appends within a capacity ceiling: growth stays geometric (so many small pieces cost linear
// time) but never reserves past `ceiling`, which the caller has checked the new size fits.
// As for Bytes, for a text. A string's reserve() may round its growth up to twice the old
// capacity, past the ceiling, so a larger text is made in a new string sized at construction,
// which reserves exactly what it is asked for.
void append_within(std::string& buffer, ByteView piece, std::size_t ceiling) {
  const std::size_t needed = buffer.size() + piece.size();
  if (needed > buffer.capacity()) {
    const std::size_t doubled = buffer.capacity() > ceiling / 2 ? ceiling : buffer.capacity() * 2;
    std::string grown(std::min(ceiling, std::max(needed, doubled)), '\0');
    grown.assign(buffer);
    buffer.swap(grown);
  }
  buffer.append(reinterpret_cast<const char*>(piece.data()), piece.size());
}

void append_within(Bytes& buffer, ByteView piece, std::size_t ceiling) {
  const std::size_t needed = buffer.size() + piece.size();
  if (needed > buffer.capacity()) {
    const std::size_t doubled = buffer.capacity() > ceiling / 2 ? ceiling : buffer.capacity() * 2;
    buffer.reserve(std::min(ceiling, std::max(needed, doubled)));
  }
  buffer.insert(buffer.end(), piece.begin(), piece.end());
}

}  // namespace

FrameKind kind_of(const BinaryFrame& frame) {
  return std::visit([](const auto& f) { return std::decay_t<decltype(f)>::kKind; }, frame);
}

Bytes build_input_frame(const SessionId& session_id, ByteView input) {
  Bytes out;
  out.reserve(kInputFrameMinSize + input.size());
  out.push_back(static_cast<std::uint8_t>(FrameKind::kInput));
  out.insert(out.end(), session_id.begin(), session_id.end());
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

Bytes build_chunk_frame(std::uint32_t stream_id, bool last, ByteView piece) {
  Bytes out;
  out.reserve(kChunkFrameMinSize + piece.size());
  out.push_back(static_cast<std::uint8_t>(FrameKind::kChunk));
  put_be(out, stream_id, 4);
  out.push_back(last ? 1 : 0);
  out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

std::vector<Bytes> split_into_chunk_frames(std::uint32_t stream_id, ByteView bytes,
                                           std::size_t piece_size) {
  piece_size = std::max<std::size_t>(piece_size, 1);
  const std::size_t count = std::max<std::size_t>(1, (bytes.size() + piece_size - 1) / piece_size);
  std::vector<Bytes> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * piece_size;
    const std::size_t length = std::min(piece_size, bytes.size() - begin);
    frames.push_back(build_chunk_frame(stream_id, i + 1 == count, bytes.subspan(begin, length)));
  }
  return frames;
}

Bytes build_output_frame(OutputFrameKind kind, const SessionId& session_id, std::uint64_t seq,
                         std::span<const ByteView> pieces) {
  std::size_t size = kOutputFrameMinSize;
  for (ByteView piece : pieces) size += piece.size();
  Bytes out;
  out.reserve(size);
  out.push_back(static_cast<std::uint8_t>(kind));
  out.insert(out.end(), session_id.begin(), session_id.end());
  put_be(out, seq, 8);
  for (ByteView piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes build_output_frame(OutputFrameKind kind, const SessionId& session_id, std::uint64_t seq,
                         std::initializer_list<ByteView> pieces) {
  return build_output_frame(kind, session_id, seq,
                            std::span<const ByteView>(pieces.begin(), pieces.size()));
}

Result<BinaryFrame> decode_binary_frame(ByteView message) {
  if (message.empty()) return make_error("empty binary frame");
  const std::uint8_t kind = message[0];
  if (kind == 0x00 || kind > 0x05) return make_error("unknown binary frame kind " + hex_byte(kind));
  if (message.size() < min_size(kind)) {
    return make_error(std::string("truncated ") + kind_name(kind) +
                      " frame: " + std::to_string(message.size()) + " bytes, at least " +
                      std::to_string(min_size(kind)) + " needed");
  }
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kOutput:
      return BinaryFrame(output_frame<OutputFrame>(message));
    case FrameKind::kOutputKind2:
      return BinaryFrame(output_frame<OutputKind2Frame>(message));
    case FrameKind::kOutputPart:
      return BinaryFrame(output_frame<OutputPartFrame>(message));
    case FrameKind::kInput:
      return BinaryFrame(InputFrame{read_session_id(message.subspan(1, 16)),
                                    to_bytes(message.subspan(kInputFrameMinSize))});
    case FrameKind::kChunk: {
      ChunkView v = view_chunk(message);
      return BinaryFrame(ChunkFrame{v.stream_id, v.last, to_bytes(v.piece)});
    }
  }
  return make_error("unknown binary frame kind " + hex_byte(kind));  // not reached
}

std::optional<OutputHeader> output_header(ByteView message) {
  if (message.size() < kOutputFrameMinSize ||
      message[0] != static_cast<std::uint8_t>(FrameKind::kOutput)) {
    return std::nullopt;
  }
  const OutputView v = view_output(message);
  return OutputHeader{v.session_id, v.seq};
}

std::string_view drop_reason_text(DropReason reason) {
  switch (reason) {
    case DropReason::kTooManyChunkStreams:
      return "too many chunked messages in flight";
    case DropReason::kChunkTooLarge:
      return "chunked message exceeds the size limit";
    case DropReason::kChunkNotUtf8:
      return "chunked message is not UTF-8";
    case DropReason::kChunksOverBudget:
      return "chunked messages in flight exceed the memory budget";
    case DropReason::kTooManyOutputSessions:
      return "too many terminal outputs held in parts";
    case DropReason::kOutputTooLarge:
      return "terminal output parts exceed the size limit";
  }
  return "unknown drop reason";
}

DropWarning drop_warning(DropReason reason) {
  switch (reason) {
    case DropReason::kTooManyChunkStreams:
    case DropReason::kChunkTooLarge:
    case DropReason::kChunksOverBudget:
      return {"dropping a chunked server message", drop_reason_text(reason)};
    case DropReason::kChunkNotUtf8:
      return {"dropping a chunked server message that is not UTF-8", {}};
    case DropReason::kTooManyOutputSessions:
    case DropReason::kOutputTooLarge:
      return {"dropping a terminal output part", drop_reason_text(reason)};
  }
  return {"dropping a binary server message", drop_reason_text(reason)};
}

ReadStep ChunkedMessageReader::take_binary(ByteView message) {
  if (message.empty()) return step::PassOn{};
  switch (message[0]) {
    case static_cast<std::uint8_t>(FrameKind::kChunk):
      return take_chunk(message);
    case static_cast<std::uint8_t>(FrameKind::kOutputPart):
      return take_output_part(message);
    case static_cast<std::uint8_t>(FrameKind::kOutput):
      return take_output(message);
    default:
      return step::PassOn{};
  }
}

std::size_t ChunkedMessageReader::drop_idle_chunks(std::chrono::steady_clock::time_point cutoff) {
  return std::erase_if(chunks_, [&](const PendingChunks& c) { return c.last_piece < cutoff; });
}

ReadStep ChunkedMessageReader::take_chunk(ByteView message) {
  if (message.size() < kChunkFrameMinSize) return step::Consumed{};
  const ChunkView chunk = view_chunk(message);
  auto entry = std::find_if(chunks_.begin(), chunks_.end(),
                            [&](const PendingChunks& c) { return c.stream_id == chunk.stream_id; });
  if (entry == chunks_.end()) {
    if (chunks_.size() >= limits_.max_chunk_streams) {
      return step::Dropped{DropReason::kTooManyChunkStreams};
    }
  }
  const std::size_t held = entry == chunks_.end() ? 0 : entry->bytes.size();
  if (chunk.piece.size() > limits_.max_message_bytes - held) {
    if (entry != chunks_.end()) chunks_.erase(entry);
    return step::Dropped{DropReason::kChunkTooLarge};
  }
  // A one-piece message needs no entry, and is handed on at once: only held pieces count.
  const bool one_piece = entry == chunks_.end() && chunk.last;
  // The budget covers every stream's reserved memory together.
  const std::size_t own = entry == chunks_.end() ? 0 : reserved_bytes(entry->bytes);
  const std::size_t others = chunk_capacity() - own;
  const std::size_t ceiling =
      std::min(limits_.max_message_bytes,
               limits_.max_chunk_bytes - std::min(others, limits_.max_chunk_bytes));
  if (!one_piece && (held > ceiling || chunk.piece.size() > ceiling - held)) {
    if (entry != chunks_.end()) chunks_.erase(entry);
    return step::Dropped{DropReason::kChunksOverBudget};
  }
  std::string whole;
  if (entry == chunks_.end()) {
    if (one_piece) {
      whole.assign(reinterpret_cast<const char*>(chunk.piece.data()), chunk.piece.size());
    } else {
      chunks_.push_back(PendingChunks{chunk.stream_id, {}});
      append_within(chunks_.back().bytes, chunk.piece, ceiling);
      return step::Consumed{};
    }
  } else {
    append_within(entry->bytes, chunk.piece, ceiling);
    entry->last_piece = std::chrono::steady_clock::now();
    if (!chunk.last) return step::Consumed{};
    whole = std::move(entry->bytes);
    chunks_.erase(entry);
  }
  if (!is_valid_utf8(whole)) return step::Dropped{DropReason::kChunkNotUtf8};
  return step::Text{std::move(whole)};
}

ReadStep ChunkedMessageReader::take_output_part(ByteView message) {
  if (message.size() < kOutputFrameMinSize) return step::Consumed{};
  const OutputView part = view_output(message);
  auto entry = std::find_if(outputs_.begin(), outputs_.end(), [&](const PendingOutput& o) {
    return o.session_id == part.session_id;
  });
  if (entry == outputs_.end()) {
    if (outputs_.size() >= limits_.max_output_sessions) {
      return step::Dropped{DropReason::kTooManyOutputSessions};
    }
  } else if (entry->seq != part.seq) {
    // A new output chunk of the session replaces one that never got its closing frame.
    entry->bytes.clear();
    entry->seq = part.seq;
  }
  // The budget covers every session's reserved memory together.
  const std::size_t own = entry == outputs_.end() ? 0 : entry->bytes.capacity();
  const std::size_t others = output_capacity() - own;
  const std::size_t ceiling = limits_.max_output_bytes - std::min(others, limits_.max_output_bytes);
  const std::size_t held = entry == outputs_.end() ? 0 : entry->bytes.size();
  if (held > ceiling || part.payload.size() > ceiling - held) {
    if (entry != outputs_.end()) outputs_.erase(entry);
    return step::Dropped{DropReason::kOutputTooLarge};
  }
  if (entry == outputs_.end()) {
    outputs_.push_back(PendingOutput{part.session_id, part.seq, {}});
    entry = outputs_.end() - 1;
  }
  append_within(entry->bytes, part.payload, ceiling);
  return step::Consumed{};
}

ReadStep ChunkedMessageReader::take_output(ByteView message) {
  if (message.size() < kOutputFrameMinSize) return step::PassOn{};
  const OutputView output = view_output(message);
  auto entry = std::find_if(outputs_.begin(), outputs_.end(), [&](const PendingOutput& o) {
    return o.session_id == output.session_id;
  });
  if (entry == outputs_.end()) return step::PassOn{};
  Bytes leading;
  if (entry->seq == output.seq) leading = std::move(entry->bytes);
  outputs_.erase(entry);
  if (leading.empty()) return step::PassOn{};
  return step::Binary{build_output_frame(OutputFrameKind::kOutput, output.session_id, output.seq,
                                         {ByteView(leading), output.payload})};
}

std::size_t ChunkedMessageReader::output_capacity() const {
  std::size_t total = 0;
  for (const PendingOutput& o : outputs_) total += o.bytes.capacity();
  return total;
}

std::size_t ChunkedMessageReader::chunk_capacity() const {
  std::size_t total = 0;
  for (const PendingChunks& c : chunks_) total += reserved_bytes(c.bytes);
  return total;
}

std::size_t ChunkedMessageReader::held_capacity() const {
  return output_capacity() + chunk_capacity();
}

}  // namespace korvel::frames
