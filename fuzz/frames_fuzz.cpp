// Any bytes must decode to a frame that rebuilds to the same bytes, or fail with a reason that
// fits them. Any run of binary messages must take the reading stage through the same steps as a
// plain model of it, while the memory it reserves stays within its limits.
//
// Input for the reading stage: messages one after another, each a 2-byte big-endian length and
// that many bytes (cut short at the end of the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/frames.h"

namespace {

using namespace korvel::frames;

void check(bool ok) {
  if (!ok) std::abort();
}

// Code point by code point, the slow and obvious way, to hold the fast check against.
bool reference_utf8(const Bytes& b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t lead = b[i];
    std::size_t n;
    std::uint32_t cp;
    if (lead < 0x80) {
      n = 0, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 1, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 2, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 3, cp = lead & 0x07;
    } else {
      return false;
    }
    if (b.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

void check_decoder(ByteView message) {
  auto decoded = decode_binary_frame(message);
  if (!decoded) {
    const std::size_t min = message.empty() ? 1 : message[0] == 3 ? 17 : message[0] == 4 ? 6 : 25;
    check(message.empty() || message[0] == 0 || message[0] > 5 || message.size() < min);
    return;
  }
  Bytes rebuilt = std::visit(
      [](const auto& f) -> Bytes {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, InputFrame>) {
          return build_input_frame(f.session_id, f.bytes);
        } else if constexpr (std::is_same_v<F, ChunkFrame>) {
          return build_chunk_frame(f.stream_id, f.last, f.piece);
        } else {
          Bytes b = build_output_frame(OutputFrameKind::kOutput, f.session_id, f.seq, {f.payload});
          b[0] = static_cast<std::uint8_t>(F::kKind);
          return b;
        }
      },
      *decoded);
  check(static_cast<std::uint8_t>(kind_of(*decoded)) == message[0]);
  Bytes expected(message.begin(), message.end());
  if (expected[0] == 0x04) expected[5] &= 1;  // the builder writes the flags as 1 or 0
  check(rebuilt == expected);
}

// The reading stage as a plain list of rules, with the chunk limits of the real one. The
// budgets of held chunks and Output-Part frames count reserved memory, which a model cannot see;
// where the stage drops a piece for them, the model follows.
struct Model {
  ReaderLimits limits;
  std::map<std::uint32_t, Bytes> chunks;
  std::map<SessionId, std::pair<std::uint64_t, Bytes>> outputs;

  void step(ByteView message, const ReadStep& got) {
    auto frame = decode_binary_frame(message);
    if (!frame) {
      const bool quiet_drop = !message.empty() && (message[0] == 0x04 || message[0] == 0x05);
      check(quiet_drop ? std::holds_alternative<step::Consumed>(got)
                       : std::holds_alternative<step::PassOn>(got));
      return;
    }
    if (auto* c = std::get_if<ChunkFrame>(&*frame)) return chunk(*c, got);
    if (auto* p = std::get_if<OutputPartFrame>(&*frame)) return part(*p, got);
    if (auto* o = std::get_if<OutputFrame>(&*frame)) return output(*o, got);
    check(std::holds_alternative<step::PassOn>(got));
  }

  void chunk(const ChunkFrame& c, const ReadStep& got) {
    auto entry = chunks.find(c.stream_id);
    if (entry == chunks.end() && chunks.size() >= limits.max_chunk_streams) {
      return expect_drop(got, DropReason::kTooManyChunkStreams);
    }
    Bytes& held = chunks[c.stream_id];
    if (held.size() + c.piece.size() > limits.max_message_bytes) {
      chunks.erase(c.stream_id);
      return expect_drop(got, DropReason::kChunkTooLarge);
    }
    // The budget of all streams counts reserved memory, as the Output-Part budget does.
    if (const auto* d = std::get_if<step::Dropped>(&got);
        d != nullptr && d->reason == DropReason::kChunksOverBudget) {
      check(!(entry == chunks.end() && c.last));  // a one-piece message is never held
      chunks.erase(c.stream_id);
      return;
    }
    held.insert(held.end(), c.piece.begin(), c.piece.end());
    if (!c.last) return check(std::holds_alternative<step::Consumed>(got));
    Bytes whole = std::move(held);
    chunks.erase(c.stream_id);
    if (!reference_utf8(whole)) return expect_drop(got, DropReason::kChunkNotUtf8);
    const auto* text = std::get_if<step::Text>(&got);
    check(text != nullptr &&
          text->text() ==
              std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()));
  }

  void part(const OutputPartFrame& p, const ReadStep& got) {
    auto entry = outputs.find(p.session_id);
    if (entry == outputs.end() && outputs.size() >= limits.max_output_sessions) {
      return expect_drop(got, DropReason::kTooManyOutputSessions);
    }
    if (const auto* d = std::get_if<step::Dropped>(&got)) {
      check(d->reason == DropReason::kOutputTooLarge);
      std::size_t total = p.payload.size();
      for (const auto& [id, o] : outputs) {
        if (id != p.session_id || o.first == p.seq) total += o.second.size();
      }
      check(total > 0);
      outputs.erase(p.session_id);
      return;
    }
    check(std::holds_alternative<step::Consumed>(got));
    auto& [seq, bytes] = outputs[p.session_id];
    if (entry != outputs.end() && seq != p.seq) bytes.clear();
    seq = p.seq;
    bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
  }

  void output(const OutputFrame& o, const ReadStep& got) {
    auto entry = outputs.find(o.session_id);
    Bytes leading;
    if (entry != outputs.end()) {
      if (entry->second.first == o.seq) leading = std::move(entry->second.second);
      outputs.erase(entry);
    }
    if (leading.empty()) return check(std::holds_alternative<step::PassOn>(got));
    const auto* b = std::get_if<step::Binary>(&got);
    check(b != nullptr);
    check(b->bytes == build_output_frame(OutputFrameKind::kOutput, o.session_id, o.seq,
                                         {ByteView(leading), o.payload}));
  }

  void expect_drop(const ReadStep& got, DropReason reason) {
    const auto* d = std::get_if<step::Dropped>(&got);
    check(d != nullptr && d->reason == reason);
  }
};

void run_stage(const std::uint8_t* data, std::size_t size, const ReaderLimits& limits) {
  ChunkedMessageReader reader(limits);
  Model model{limits, {}, {}};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(data[at] << 8 | data[at + 1], size - at - 2);
    const ByteView message(data + at + 2, length);
    at += 2 + length;
    const ReadStep got = reader.take_binary(message);
    model.step(message, got);
    check(reader.pending_chunk_streams() == model.chunks.size());
    check(reader.pending_output_sessions() == model.outputs.size());
    check(reader.held_capacity() <= limits.max_chunk_bytes + limits.max_output_bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_decoder(ByteView(data, size));
  // The whole input as one chunked message: rebuilt as text exactly when it is UTF-8.
  {
    ChunkedMessageReader reader;
    const ByteView input(data, size);
    const ReadStep got = reader.take_binary(build_chunk_frame(0, true, input));
    const auto* text = std::get_if<step::Text>(&got);
    check(reference_utf8(Bytes(input.begin(), input.end())) ? text && text->text().size() == size
                                                            : text == nullptr);
  }
  // Small limits, so that short inputs reach every refusal; then the real ones.
  ReaderLimits small;
  small.max_chunk_streams = 3;
  small.max_message_bytes = 64;
  small.max_chunk_bytes = 100;
  small.max_output_sessions = 3;
  small.max_output_bytes = 48;
  run_stage(data, size, small);
  run_stage(data, size, ReaderLimits{});
  return 0;
}
