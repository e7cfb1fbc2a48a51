/*
 * Checks the binary frames byte for byte and the reader that puts split messages back together.
 * Small helpers build frames from readable text, the decoder tests compare fields and exact error
 * words, and the reader tests feed frames one at a time and compare the step each one gives. The
 * reader keeps state between calls: chunk pieces by stream id, output parts by session and
 * sequence number. The order of the messages in a test is therefore part of what it checks. The
 * later tests hold the reader to its limits on streams, sessions and reserved memory.
 */
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvel::frames {
namespace {

// Two lowercase digits per byte, high half first, so 0x6c becomes "6c" and a failed comparison
// shows the exact bytes.
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// Takes lowercase digits only, and ignores an odd digit at the end. For "6c" the halves are 6 and
// 12, and 6 << 4 | 12 is 0x6c.
Bytes from_hex(std::string_view text) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return out;
}

// Makes an owned copy for the expected frames. A literal passed here ends at its first NUL, so a
// payload with a zero byte needs another way in.
Bytes bytes(std::string_view text) {
  ByteView view = bytes_of(text);
  return Bytes(view.begin(), view.end());
}

std::string text(ByteView view) {
  return std::string(view.begin(), view.end());
}

// Session n: bytes n, n+1, ..., n+15, so that every id byte is distinct and visible in hex.
SessionId sid(std::uint8_t n) {
  SessionId id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(n + i);
  return id;
}

// The id sid(1) gives, written as hex; change the two together.
const char kSid1Hex[] = "0102030405060708090a0b0c0d0e0f10";

// The header is 25 bytes: the kind, 16 id bytes and 8 sequence bytes. An empty payload therefore
// gives the shortest valid Output frame.
Bytes output(const SessionId& id, std::uint64_t seq, std::string_view payload) {
  return build_output_frame(OutputFrameKind::kOutput, id, seq, {bytes_of(payload)});
}

// Differs from output() in the kind byte alone, 0x05 in place of 0x01.
Bytes output_part(const SessionId& id, std::uint64_t seq, std::string_view payload) {
  return build_output_frame(OutputFrameKind::kOutputPart, id, seq, {bytes_of(payload)});
}

// Works on its own copy, so the caller's frame stays whole. The frame must not be empty, since
// pop_back on an empty vector is undefined.
Bytes without_last(Bytes b) {
  b.pop_back();
  return b;
}

Bytes chunk(std::uint32_t stream_id, bool last, std::string_view piece) {
  return build_chunk_frame(stream_id, last, bytes_of(piece));
}

// ---- Builders ----

TEST(FrameBuilders, GoldenLayouts) {
  const std::string sid1 = kSid1Hex;
  // Numbers go out with the highest byte first: stream id 0x01020304 follows the kind 04 as 01 02
  // 03 04, then comes the flag byte 00, then 7b2261 for the piece. The ids and sequence numbers
  // have distinct bytes where possible, so that a swapped byte order can't go unnoticed. Several
  // pieces are joined with nothing between them: "ab" and "c" end as 616263.
  const struct {
    const char* name;
    Bytes built;
    std::string expected;
  } cases[] = {
      {"input", build_input_frame(sid(1), bytes_of("ls\r")), "03" + sid1 + "6c730d"},
      {"empty input", build_input_frame(sid(1), {}), "03" + sid1},
      {"chunk, not last", chunk(0x01020304, false, "{\"a"),
       "040102030400"
       "7b2261"},
      {"chunk, last, empty piece", chunk(0xfffffffe, true, ""), "04fffffffe01"},
      {"output from two pieces",
       build_output_frame(OutputFrameKind::kOutput, sid(1), 0x0102030405060708,
                          {bytes_of("ab"), bytes_of("c")}),
       "01" + sid1 + "0102030405060708" + "616263"},
      {"output part, no pieces",
       build_output_frame(OutputFrameKind::kOutputPart, sid(1), 0xffffffffffffffff, {}),
       "05" + sid1 + "ffffffffffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.built), c.expected) << c.name;
}

TEST(FrameBuilders, SplitIntoChunkFrames) {
  // 32769 bytes are two full pieces of 16384 and one byte more, while 32768 end exactly on a
  // boundary and must not add an empty frame. An empty input still makes one frame with an empty
  // piece, as the receiver needs a last frame to end the message.
  const struct {
    std::size_t length;
    std::size_t piece_size;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {32769, 16384, {16384, 16384, 1}},
      {32768, 16384, {16384, 16384}},
      {0, 16384, {0}},
      {3, 0, {1, 1, 1}},  // a piece size of 0 counts as 1
      {0, 0, {0}},
      {5, 100, {5}},
  };
  for (const auto& c : cases) {
    std::string input;
    // The letters repeat every 26 bytes and 16384 is no multiple of 26, so the second piece starts
    // at 'e' and the third at 'i'. Swapped pieces would therefore change the joined text.
    for (std::size_t i = 0; i < c.length; ++i) input += static_cast<char>('a' + i % 26);
    const auto frames = split_into_chunk_frames(42, bytes_of(input), c.piece_size);
    ASSERT_EQ(frames.size(), c.pieces.size()) << c.length << "/" << c.piece_size;
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto decoded = decode_binary_frame(frames[i]);
      ASSERT_TRUE(decoded) << decoded.error().message;
      const auto& piece = std::get<ChunkFrame>(*decoded);
      EXPECT_EQ(piece.stream_id, 42u);
      EXPECT_EQ(piece.piece.size(), c.pieces[i]) << "frame " << i;
      EXPECT_EQ(piece.last, i + 1 == frames.size()) << "frame " << i;
      // Byte 5, after the kind and four id bytes, holds the flags. The raw byte is compared
      // because the decoder looks at bit zero alone and would accept other values from the
      // builder.
      EXPECT_EQ(frames[i][5], piece.last ? 1 : 0);
      joined += text(piece.piece);
    }
    EXPECT_EQ(joined, input);
  }
}

// ---- Decoder ----

TEST(FrameDecoder, RoundTripsEveryKind) {
  // Kind 0x02 has the layout of an Output frame, so one is built and its first byte changed.
  const Bytes kind2 = [] {
    Bytes b = output(sid(9), 3, "zz");
    b[0] = 0x02;
    return b;
  }();
  // The sequence number 0x8000000000000001 uses the highest and the lowest bit, so a signed or
  // narrowed read would show. The first payload has an escape byte and 0xff, which is not UTF-8:
  // the decoder must hand on terminal bytes as they are.
  const struct {
    const char* name;
    Bytes message;
    BinaryFrame expected;
  } cases[] = {
      {"output", output(sid(1), 0x8000000000000001, "\x1b[31mred\xff"),
       OutputFrame{sid(1), 0x8000000000000001, bytes("\x1b[31mred\xff")}},
      {"output, empty payload", output(sid(2), 0, ""), OutputFrame{sid(2), 0, {}}},
      {"kind 0x02", kind2, OutputKind2Frame{sid(9), 3, bytes("zz")}},
      {"output part", output_part(sid(3), 5, "ab"), OutputPartFrame{sid(3), 5, bytes("ab")}},
      {"input", build_input_frame(sid(4), bytes_of("q")), InputFrame{sid(4), bytes("q")}},
      {"input, empty", build_input_frame(sid(4), {}), InputFrame{sid(4), {}}},
      {"chunk", chunk(0xdeadbeef, false, "{}"), ChunkFrame{0xdeadbeef, false, bytes("{}")}},
      {"chunk, last, empty", chunk(0, true, ""), ChunkFrame{0, true, {}}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_binary_frame(c.message);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    EXPECT_TRUE(*decoded == c.expected) << c.name;
    // The decoded type must map back to the very kind byte that came in.
    EXPECT_EQ(static_cast<int>(kind_of(*decoded)), c.message[0]) << c.name;
  }
}

TEST(FrameDecoder, OnlyBitZeroOfTheChunkFlagsMeansLast) {
  // 0xfe has every bit but the lowest set and is not last; 0xff is. The other seven bits are
  // ignored rather than refused.
  const struct {
    std::uint8_t flags;
    bool last;
  } cases[] = {{0x00, false}, {0x01, true}, {0xfe, false}, {0xff, true}, {0x02, false}};
  for (const auto& c : cases) {
    Bytes message = chunk(1, false, "x");
    message[5] = c.flags;
    auto decoded = decode_binary_frame(message);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<ChunkFrame>(*decoded).last, c.last) << int(c.flags);
  }
}

TEST(FrameDecoder, Rejections) {
  // The kind is judged before the length: a lone 0x00 is reported as an unknown kind and not as
  // truncated, and 0x06 is refused even with a full 25 bytes. The truncated cases state both the
  // length received and the least the kind needs, such as 24 against 25 for an Output frame
  // missing its last sequence byte.
  const struct {
    Bytes message;
    std::string error;
  } cases[] = {
      {{}, "empty binary frame"},
      {{0x00}, "unknown binary frame kind 0x00"},
      {from_hex("06" + std::string(kSid1Hex) + "0000000000000000"),
       "unknown binary frame kind 0x06"},
      {{0xff, 0x01}, "unknown binary frame kind 0xff"},
      {without_last(output(sid(1), 1, "")), "truncated Output frame: 24 bytes, at least 25 needed"},
      {{0x04, 0, 0, 0, 7}, "truncated Chunk frame: 5 bytes, at least 6 needed"},
      {{0x03}, "truncated Input frame: 1 bytes, at least 17 needed"},
      {{0x02, 1, 2}, "truncated kind 0x02 frame: 3 bytes, at least 25 needed"},
      {{0x05}, "truncated Output-Part frame: 1 bytes, at least 25 needed"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_binary_frame(c.message);
    ASSERT_FALSE(decoded) << hex(c.message);
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

// Every prefix of a valid frame either fails as truncated (below the kind's minimum) or decodes
// with the prefix's tail as its payload; the decoder reads nothing past the end (the sanitizer
// builds and the fuzzer check the same from the other side).
TEST(FrameDecoder, EveryPrefixOfAValidFrame) {
  Bytes kind2 = output(sid(1), 7, "tail");
  kind2[0] = 0x02;
  const std::vector<Bytes> frames = {output(sid(1), 7, "tail"), kind2,
                                     build_input_frame(sid(1), bytes_of("tail")),
                                     chunk(7, true, "tail"), output_part(sid(1), 7, "tail")};
  for (const Bytes& frame : frames) {
    // The least length by kind: Input is 1 + 16 = 17 bytes, Chunk is 1 + 4 + 1 = 6, and the three
    // output kinds are 1 + 16 + 8 = 25.
    const std::size_t min = frame[0] == 0x03 ? 17 : frame[0] == 0x04 ? 6 : 25;
    // The bound is inclusive, so the whole frame is tried as its own longest prefix.
    for (std::size_t length = 0; length <= frame.size(); ++length) {
      // A copy of exactly `length` bytes, so that any overread is out of its allocation.
      const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
      auto decoded = decode_binary_frame(prefix);
      const std::string where =
          "kind " + std::to_string(frame[0]) + " length " + std::to_string(length);
      if (length == 0) {
        ASSERT_FALSE(decoded) << where;
        EXPECT_EQ(decoded.error().message, "empty binary frame");
      } else if (length < min) {
        ASSERT_FALSE(decoded) << where;
        EXPECT_EQ(decoded.error().message.rfind("truncated ", 0), 0u) << where;
      } else {
        ASSERT_TRUE(decoded) << where << ": " << decoded.error().message;
        // At exactly the least length this tail is empty, and the frame must still decode. For an
        // Output prefix of 27 bytes it is "ta".
        const std::string tail = text(ByteView(prefix).subspan(min));
        std::visit(
            [&](const auto& f) {
              using F = std::decay_t<decltype(f)>;
              // The three output kinds share the field names seq and payload, so the last branch
              // serves them all; a new frame type with other fields would fail to compile there.
              if constexpr (std::is_same_v<F, InputFrame>) {
                EXPECT_EQ(text(f.bytes), tail) << where;
              } else if constexpr (std::is_same_v<F, ChunkFrame>) {
                EXPECT_EQ(text(f.piece), tail) << where;
              } else {
                EXPECT_EQ(f.seq, 7u) << where;
                EXPECT_EQ(text(f.payload), tail) << where;
              }
            },
            *decoded);
      }
    }
  }
}

// ---- Reading stage ----

// One line per step, so that a whole exchange reads as a list.
std::string describe(const ReadStep& s) {
  if (std::holds_alternative<step::PassOn>(s)) return "pass";
  if (std::holds_alternative<step::Consumed>(s)) return "consumed";
  if (const auto* t = std::get_if<step::Text>(&s)) return "text " + std::string(t->text());
  if (const auto* d = std::get_if<step::Dropped>(&s)) {
    return "dropped: " + std::string(drop_reason_text(d->reason));
  }
  // Binary is the one alternative left here, and std::get would throw if the step held another. A
  // new kind of step needs its own line above.
  const auto& b = std::get<step::Binary>(s);
  auto decoded = decode_binary_frame(b.bytes);
  if (!decoded) return "bad binary: " + decoded.error().message;
  const auto* o = std::get_if<OutputFrame>(&*decoded);
  if (!o) return "binary of kind " + std::to_string(b.bytes[0]);
  // The first id byte stands for the session, since sid(n) starts with n: sid(2) reads as "s2".
  return "output s" + std::to_string(o->session_id[0]) + " seq " + std::to_string(o->seq) + " " +
         text(o->payload);
}

// Each message gives exactly one step, so the two lists must have the same length.
struct Scenario {
  const char* name;
  std::vector<Bytes> messages;
  std::vector<std::string> steps;
};

// One reader takes all messages of a scenario, so pieces held from one message meet the next; a
// new reader for each scenario keeps them apart from each other.
void run(const Scenario& c, const ReaderLimits& limits = {}) {
  ChunkedMessageReader reader(limits);
  std::vector<std::string> steps;
  for (const Bytes& m : c.messages) steps.push_back(describe(reader.take_binary(m)));
  EXPECT_EQ(steps, c.steps) << c.name;
}

TEST(ChunkedMessageReader, RebuildsChunkedMessages) {
  // Streams are told apart by id, and a message comes out at its last piece. In the interleaved
  // case stream 8 ends at the third message and comes out first, while stream 7 keeps "[1," until
  // "2," and "3]" arrive. In the split character case neither e2 82 nor ac is valid alone, so the
  // check has to wait for the joined text. The 5-byte frame names id 1 but must leave the piece
  // "a" held for that stream untouched.
  const Scenario cases[] = {
      {"two pieces", {chunk(7, false, "a"), chunk(7, true, "b")}, {"consumed", "text ab"}},
      {"interleaved streams come out in the order their last pieces arrive",
       {chunk(7, false, "[1,"), chunk(8, false, "{\"x\""), chunk(8, true, ":2}"),
        chunk(7, false, "2,"), chunk(7, true, "3]")},
       {"consumed", "consumed", "text {\"x\":2}", "consumed", "text [1,2,3]"}},
      {"a last piece of an unseen id is a whole message", {chunk(99, true, "{}")}, {"text {}"}},
      {"an empty last piece ends the message",
       {chunk(1, false, "xy"), chunk(1, true, "")},
       {"consumed", "text xy"}},
      {"pieces join in arrival order; they carry no position",
       {chunk(3, false, "b"), chunk(3, false, "a"), chunk(3, true, "c")},
       {"consumed", "consumed", "text bac"}},
      {"an id is free again once its message is out",
       {chunk(5, false, "a"), chunk(5, true, "b"), chunk(5, false, "c"), chunk(5, true, "d")},
       {"consumed", "text ab", "consumed", "text cd"}},
      {"a character split across pieces is checked whole",
       {chunk(1, false, "\xe2\x82"), chunk(1, true, "\xac")},
       {"consumed", "text \xe2\x82\xac"}},
      {"a rebuilt message that is not UTF-8 is dropped; the next one is read normally",
       {chunk(1, false, "\"\xff"), chunk(1, true, "\""), chunk(2, true, "\"ok\"")},
       {"consumed", "dropped: chunked message is not UTF-8", "text \"ok\""}},
      {"a Chunk frame shorter than 6 bytes is dropped silently",
       {chunk(1, false, "a"), Bytes{0x04, 0, 0, 0, 1}, chunk(1, true, "b")},
       {"consumed", "consumed", "text ab"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(ChunkedMessageReader, IdleStreamsAreDropped) {
  ChunkedMessageReader reader;
  EXPECT_TRUE(std::holds_alternative<step::Consumed>(reader.take_binary(chunk(1, false, "a"))));
  // The argument is a cut-off time: streams last fed before it are dropped, and the result counts
  // them. A cut-off a minute ago spares the piece just taken, and one a second ahead drops it, so
  // the test needs no sleep.
  EXPECT_EQ(reader.drop_idle_chunks(std::chrono::steady_clock::now() - std::chrono::seconds(60)),
            0u);
  EXPECT_EQ(reader.pending_chunk_streams(), 1u);
  EXPECT_EQ(reader.drop_idle_chunks(std::chrono::steady_clock::now() + std::chrono::seconds(1)),
            1u);
  EXPECT_EQ(reader.pending_chunk_streams(), 0u);
  // A later piece of the dropped stream starts a message of its own.
  const ReadStep step = reader.take_binary(chunk(1, true, "b"));
  // The text is "b" and not "ab", which shows that the dropped piece is really gone.
  ASSERT_TRUE(std::holds_alternative<step::Text>(step));
  EXPECT_EQ(std::get<step::Text>(step).text(), "b");
}

TEST(ChunkedMessageReader, PassesOtherBinaryMessagesOn) {
  Bytes kind2 = output(sid(1), 1, "x");
  kind2[0] = 0x02;
  const Bytes short_output = without_last(output(sid(1), 1, ""));
  // The reader leaves what isn't its own to the caller, even messages the decoder would refuse: an
  // empty one, unknown kinds and an Output frame of 24 bytes. This differs from a short Chunk or
  // Output-Part frame, which it swallows.
  const Scenario c{"others",
                   {{},
                    kind2,
                    build_input_frame(sid(1), bytes_of("x")),
                    Bytes{0x09, 1, 2},
                    Bytes{0x00},
                    short_output,
                    output(sid(1), 1, "plain")},
                   {"pass", "pass", "pass", "pass", "pass", "pass", "pass"}};
  run(c);
}

TEST(ChunkedMessageReader, UTF8Checks) {
  // The cases sit at the edges of the valid ranges. For instance c0 80 would spell the value 0 in
  // two bytes where one is enough, and f4 90 80 80 is the first value past U+10FFFF while f4 8f bf
  // bf is the last one allowed. The case of eight ASCII letters before a cut-off character would
  // catch a check that runs over ASCII in blocks and forgets the remainder.
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain ascii, longer than eight bytes", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},  // é € 😀 U+10FFFF
      {"\xed\x9f\xbf\xee\x80\x80", true},                              // U+D7FF U+E000
      {"\xc0\x80", false},                                             // overlong NUL
      {"\xc1\xbf", false},                                             // overlong
      {"\xe0\x9f\xbf", false},                                         // overlong 3-byte
      {"\xf0\x8f\xbf\xbf", false},                                     // overlong 4-byte
      {"\xed\xa0\x80", false},                                         // surrogate
      {"\xf4\x90\x80\x80", false},                                     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},              // stray continuation
      {"abcdefgh\xe2\x82", false},  // cut short at the end
      {"\xe2\x28\xa1", false},      // bad continuation
      {"\xf0\x9f\x98", false},
  };
  for (const auto& c : cases) {
    ChunkedMessageReader reader;
    const ReadStep s = reader.take_binary(chunk(1, true, c.bytes));
    EXPECT_EQ(std::holds_alternative<step::Text>(s), c.valid) << hex(bytes_of(c.bytes));
    if (!c.valid) {
      EXPECT_EQ(describe(s), "dropped: chunked message is not UTF-8") << hex(bytes_of(c.bytes));
    }
  }
}

TEST(ChunkedMessageReader, AtMostSixteenStreamsInFlight) {
  ChunkedMessageReader reader;
  // Ids 0 to 15 fill the sixteen places, each with one "x" held.
  for (std::uint32_t id = 0; id < 16; ++id) {
    ASSERT_EQ(describe(reader.take_binary(chunk(id, false, "x"))), "consumed");
  }
  EXPECT_EQ(describe(reader.take_binary(chunk(16, false, "y"))),
            "dropped: too many chunked messages in flight");
  // Even a one-piece message of a new id waits for room.
  EXPECT_EQ(describe(reader.take_binary(chunk(17, true, "y"))),
            "dropped: too many chunked messages in flight");
  // An id already in flight is still served when the reader is full. Stream 3 holds "x", gets
  // another and ends with "z", which gives "xxz" and frees the place that stream 16 then takes.
  EXPECT_EQ(describe(reader.take_binary(chunk(3, false, "x"))), "consumed");
  EXPECT_EQ(describe(reader.take_binary(chunk(3, true, "z"))), "text xxz");
  EXPECT_EQ(reader.pending_chunk_streams(), 15u);
  EXPECT_EQ(describe(reader.take_binary(chunk(16, true, "y"))), "text y");
}

TEST(ChunkedMessageReader, SixtyFourMebibytesPerMessage) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The limit counts the joined pieces without the 6 header bytes of each frame; otherwise 64
  // pieces of 1 MiB could not pass.
  const Bytes piece_frame = chunk(7, false, std::string(kMiB, 'x'));
  ChunkedMessageReader reader;
  for (int i = 0; i < 63; ++i) ASSERT_EQ(describe(reader.take_binary(piece_frame)), "consumed");
  const Bytes last_frame = chunk(7, true, std::string(kMiB, 'x'));
  ReadStep whole = reader.take_binary(last_frame);
  ASSERT_TRUE(std::holds_alternative<step::Text>(whole));
  EXPECT_EQ(std::get<step::Text>(whole).bytes.size(), 64 * kMiB);
  // Capacity is checked as well as size, since a buffer that doubles as it grows could reserve
  // well past the limit while its contents stay within it.
  EXPECT_LE(std::get<step::Text>(whole).bytes.capacity(), 64 * kMiB);

  // With 64 pieces the stream is exactly full and still held. One more byte breaks the limit,
  // although its frame is the last, and the whole stream is dropped with its memory.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(describe(reader.take_binary(piece_frame)), "consumed");
  EXPECT_LE(reader.held_capacity(), 64 * kMiB);
  EXPECT_EQ(describe(reader.take_binary(chunk(7, true, "x"))),
            "dropped: chunked message exceeds the size limit");
  EXPECT_EQ(reader.pending_chunk_streams(), 0u);
  EXPECT_EQ(reader.held_capacity(), 0u);
  // Pieces after a refusal start a new message under the same id.
  EXPECT_EQ(describe(reader.take_binary(chunk(7, true, "\"again\""))), "text \"again\"");
}

// Sixteen streams that never end hold one budget between them, not a message's worth each.
TEST(ChunkedMessageReader, OneBudgetForAllChunkStreams) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  ChunkedMessageReader reader;
  std::size_t refused = 0;
  // Eight rounds of sixteen 1 MiB pieces offer 128 MiB, twice the budget, yet no stream is sent
  // more than 8 MiB. A refusal can thus come from the shared budget alone, not from the limit per
  // message. How many pieces are refused depends on how the buffers grow, so the test asks just
  // for more than none.
  for (int round = 0; round < 8; ++round) {
    for (std::uint32_t id = 0; id < 16; ++id) {
      const std::string step =
          describe(reader.take_binary(chunk(id, false, std::string(kMiB, 'x'))));
      if (step != "consumed") {
        EXPECT_EQ(step, "dropped: chunked messages in flight exceed the memory budget");
        ++refused;
      }
      ASSERT_LE(reader.held_capacity(), 64 * kMiB) << "round " << round << " stream " << id;
    }
  }
  EXPECT_GT(refused, 0u);
  // A stream that ends comes through unless its last piece has no room left either; either way
  // nothing stays behind.
  std::size_t whole = 0;
  // A stream dropped in the last rounds may have nothing held, in which case its closing "x" comes
  // out as a message of its own and counts as whole too.
  for (std::uint32_t id = 0; id < 16; ++id) {
    const std::string step = describe(reader.take_binary(chunk(id, true, "x")));
    if (step.starts_with("text ")) {
      ++whole;
    } else {
      EXPECT_EQ(step, "dropped: chunked messages in flight exceed the memory budget");
    }
  }
  EXPECT_GT(whole, 0u);
  EXPECT_EQ(reader.held_capacity(), 0u);
  EXPECT_EQ(reader.pending_chunk_streams(), 0u);
}

// Growth inside a limit never reserves past it, however the pieces fall: each chunk stream
// stays within the message limit, all output parts together within their budget.
TEST(ChunkedMessageReader, ReservesNoMoreThanTheLimitsAllow) {
  // Stream 1 grows by 300 bytes at a time to 900 and ends with 100 more, exactly its limit of
  // 1000. Plain doubling would take a buffer of 600 to 1200, which the checks on capacity would
  // catch. The output parts come to 602 bytes together, so no message is refused and each step
  // must be "consumed".
  ReaderLimits limits;
  limits.max_chunk_streams = 2;
  limits.max_message_bytes = 1000;
  limits.max_output_sessions = 2;
  limits.max_output_bytes = 1000;
  ChunkedMessageReader reader(limits);
  const std::string piece(300, 'p');
  const std::vector<Bytes> messages = {chunk(1, false, piece),        chunk(2, false, piece),
                                       output_part(sid(1), 1, piece), chunk(1, false, piece),
                                       output_part(sid(2), 1, piece), chunk(2, false, piece),
                                       chunk(1, false, piece),        chunk(2, false, piece),
                                       output_part(sid(1), 1, "x"),   output_part(sid(2), 1, "x")};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_EQ(describe(reader.take_binary(messages[i])), "consumed") << "message " << i;
    // Each pending chunk stream may reserve 1000 bytes, and all output parts together 1000 more.
    // With both streams in flight the bound is 3000.
    EXPECT_LE(reader.held_capacity(), reader.pending_chunk_streams() * 1000 + 1000)
        << "message " << i;
  }
  ReadStep whole = reader.take_binary(chunk(1, true, std::string(100, 'e')));
  ASSERT_TRUE(std::holds_alternative<step::Text>(whole));
  EXPECT_EQ(std::get<step::Text>(whole).text(), std::string(900, 'p') + std::string(100, 'e'));
  EXPECT_LE(std::get<step::Text>(whole).bytes.capacity(), 1000u);
  // Stream 1 has left with its text, so one chunk stream and the output budget remain.
  EXPECT_LE(reader.held_capacity(), 1000u + 1000u);
}

// Short pieces and budgets of a few tens of bytes, in every order a seeded walk gives: texts
// short enough to live inside their string reserve nothing, and a grown text reserves what was
// asked, not the allocator's rounding.
TEST(ChunkedMessageReader, SmallBudgetsCountWhatIsReserved) {
  ReaderLimits limits;
  // The limits are set so that the walk can run into each of them: four ids compete for three
  // streams, two pieces of up to 40 bytes can pass the 64 of a message, and three full streams
  // would need 192 bytes where 100 are allowed.
  limits.max_chunk_streams = 3;
  limits.max_message_bytes = 64;
  limits.max_chunk_bytes = 100;
  // The seed is fixed and the standard defines what mt19937 gives, so a failure at some message
  // comes back on the next run.
  std::mt19937 random(7);
  ChunkedMessageReader reader(limits);
  for (int i = 0; i < 20000; ++i) {
    // Each draw has its own statement, which fixes their order; as arguments of one call they
    // could be evaluated in another order by another compiler.
    const auto id = static_cast<std::uint32_t>(random() % 4);
    const std::size_t size = random() % 41;
    const bool last = random() % 6 == 0;
    // The step is ignored on purpose, since refusals are expected here. What must hold after each
    // message, taken or dropped, is the bound on reserved memory.
    reader.take_binary(chunk(id, last, std::string(size, 'x')));
    ASSERT_LE(reader.held_capacity(), limits.max_chunk_bytes)
        << "message " << i << ": stream " << id << ", " << size << " bytes";
  }
}

TEST(ChunkedMessageReader, JoinsOutputParts) {
  const std::string plain_out = hex(output(sid(1), 9, "plain"));
  // Parts join an Output frame when both the session and the sequence number match. With a part
  // held for seq 5, an Output of seq 6 passes on unchanged and the part is discarded, so the
  // client doesn't get bytes of another output. A part with a new seq likewise replaces "old"
  // without a warning. If nothing but empty parts came, there is nothing to add and the Output is
  // passed on instead of being rebuilt.
  const Scenario cases[] = {
      {"parts and the closing Output make one Output frame",
       {output_part(sid(1), 5, "ab"), output_part(sid(1), 5, "cd"), output(sid(1), 5, "ef")},
       {"consumed", "consumed", "output s1 seq 5 abcdef"}},
      {"a part of another seq is discarded by the Output",
       {output_part(sid(1), 5, "ab"), output(sid(1), 6, "ef"), output(sid(1), 7, "gh")},
       {"consumed", "pass", "pass"}},
      {"a new seq replaces the parts held for the session",
       {output_part(sid(1), 5, "old"), output_part(sid(1), 6, "new"), output(sid(1), 6, "!")},
       {"consumed", "consumed", "output s1 seq 6 new!"}},
      {"sessions are joined independently",
       {output_part(sid(1), 1, "a1"), output_part(sid(2), 1, "b1"), output_part(sid(1), 1, "a2"),
        output(sid(2), 1, "b2"), output(sid(1), 1, "a3")},
       {"consumed", "consumed", "consumed", "output s2 seq 1 b1b2", "output s1 seq 1 a1a2a3"}},
      {"empty parts add nothing, so the Output goes on as received",
       {output_part(sid(1), 3, ""), output(sid(1), 3, "x")},
       {"consumed", "pass"}},
      {"a short Output-Part is dropped silently",
       {Bytes{0x05, 1, 2, 3}, output(sid(1), 3, "x")},
       {"consumed", "pass"}},
      {"parts survive chunked traffic in between",
       {output_part(sid(1), 2, "a"), chunk(1, true, "{}"), output(sid(1), 2, "b")},
       {"consumed", "text {}", "output s1 seq 2 ab"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(ChunkedMessageReader, OutputWithoutPartsIsPassedOnByteForByte) {
  ChunkedMessageReader reader;
  // PassOn carries no bytes of its own in this check: the caller goes on with the message it
  // already has.
  EXPECT_TRUE(std::holds_alternative<step::PassOn>(reader.take_binary(output(sid(1), 9, "x"))));
  // A rebuilt frame is byte for byte what the node would have sent in one piece.
  (void)reader.take_binary(output_part(sid(1), 9, "x"));
  ReadStep joined = reader.take_binary(output(sid(1), 9, "yz"));
  ASSERT_TRUE(std::holds_alternative<step::Binary>(joined));
  // The header must be that of the closing Output, kind 0x01 and seq 9, with the held "x" put
  // before "yz".
  EXPECT_EQ(hex(std::get<step::Binary>(joined).bytes), hex(output(sid(1), 9, "xyz")));
  EXPECT_EQ(reader.pending_output_sessions(), 0u);
}

TEST(ChunkedMessageReader, OutputPartLimits) {
  // With ten bytes for all sessions, "aaaa" and "bbbb" make 8 and "bbb" would make 11, so session
  // 2 loses both its parts and its Output passes on as a bare "B", while session 1 keeps "aaaa".
  // The payload of the closing Output is not counted: ten held bytes and "!" come out as eleven. A
  // session refused for want of a place isn't remembered either, so its Output passes on too.
  ReaderLimits limits;
  limits.max_output_sessions = 2;
  limits.max_output_bytes = 10;
  const Scenario cases[] = {
      {"one session too many",
       {output_part(sid(1), 1, "a"), output_part(sid(2), 1, "b"), output_part(sid(3), 1, "c"),
        output(sid(3), 1, "C"), output(sid(1), 1, "A")},
       {"consumed", "consumed", "dropped: too many terminal outputs held in parts", "pass",
        "output s1 seq 1 aA"}},
      {"the budget is shared; going over drops only that session's parts",
       {output_part(sid(1), 1, "aaaa"), output_part(sid(2), 1, "bbbb"),
        output_part(sid(2), 1, "bbb"), output(sid(2), 1, "B"), output(sid(1), 1, "A")},
       {"consumed", "consumed", "dropped: terminal output parts exceed the size limit", "pass",
        "output s1 seq 1 aaaaA"}},
      {"exactly the budget is held",
       {output_part(sid(1), 1, "0123456789"), output(sid(1), 1, "!")},
       {"consumed", "output s1 seq 1 0123456789!"}},
      {"parts after a drop start anew",
       {output_part(sid(1), 1, "0123456789"), output_part(sid(1), 1, "x"),
        output_part(sid(1), 1, "y"), output(sid(1), 1, "z")},
       {"consumed", "dropped: terminal output parts exceed the size limit", "consumed",
        "output s1 seq 1 yz"}},
  };
  for (const auto& c : cases) run(c, limits);
}

TEST(ChunkedMessageReader, DropWarnings) {
  // Several reasons share one message, so the error text is what tells a full set of streams from
  // an oversized message or a spent budget. The words are compared exactly, and a change to either
  // text has to be made here as well.
  const struct {
    DropReason reason;
    std::string message;
    std::string error;
  } cases[] = {
      {DropReason::kTooManyChunkStreams, "dropping a chunked server message",
       "too many chunked messages in flight"},
      {DropReason::kChunkTooLarge, "dropping a chunked server message",
       "chunked message exceeds the size limit"},
      {DropReason::kChunkNotUtf8, "dropping a chunked server message that is not UTF-8", ""},
      {DropReason::kChunksOverBudget, "dropping a chunked server message",
       "chunked messages in flight exceed the memory budget"},
      {DropReason::kTooManyOutputSessions, "dropping a terminal output part",
       "too many terminal outputs held in parts"},
      {DropReason::kOutputTooLarge, "dropping a terminal output part",
       "terminal output parts exceed the size limit"},
  };
  for (const auto& c : cases) {
    const DropWarning w = drop_warning(c.reason);
    EXPECT_EQ(w.message, c.message);
    EXPECT_EQ(w.error, c.error);
  }
  // The target is compared letter by letter, so log filters that name it keep matching as long as
  // this test passes.
  EXPECT_EQ(kLogTarget, "korvel_util::ws_frames");
}

}  // namespace
}  // namespace korvel::frames
