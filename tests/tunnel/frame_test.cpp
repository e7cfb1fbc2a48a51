#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tunnel/pipe.h"
#include "tunnel/frame.h"

namespace korvel::tunnel {
namespace {

// The in-memory pipe and its helpers.
using namespace korvel::tunnel::testing;

std::string written_by(TunnelFrame frame) {
  boost::asio::io_context io;
  auto state = std::make_shared<PipeState>(io.get_executor());
  PipeSender sender(state);
  auto wrote = run_bounded(io, write_tunnel_frame(sender, frame));
  EXPECT_TRUE(wrote.ok());
  return state->written;
}

TEST(TunnelFrameWrite, LayoutOfEachKind) {
  struct Case {
    TunnelFrame frame;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {{TunnelFrameKind::text, "hi"}, std::string("\x00\x02\x00\x00\x00hi", 7)},
      {{TunnelFrameKind::binary, std::string(258, 'b')},
       std::string("\x01\x02\x01\x00\x00", 5) + std::string(258, 'b')},
      {{TunnelFrameKind::ping, ""}, std::string("\x02\x00\x00\x00\x00", 5)},
      {{TunnelFrameKind::pong, "abc"},
       std::string("\x03\x03\x00\x00\x00"
                   "abc",
                   8)},
      // Whatever the application put in a close, it goes out empty.
      {{TunnelFrameKind::close, "1000 bye"}, std::string("\x04\x00\x00\x00\x00", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_by(c.frame), c.bytes) << static_cast<int>(c.frame.kind);
  }
}

TEST(TunnelFrameWrite, PayloadAboveTheLimitWritesNothing) {
  boost::asio::io_context io;
  auto state = std::make_shared<PipeState>(io.get_executor());
  PipeSender sender(state);
  TunnelFrame big{TunnelFrameKind::binary, std::string(kTunnelMaxFramePayload + 1ull, 'x')};
  auto wrote = run_bounded(io, write_tunnel_frame(sender, big));
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error().kind, IoError::Kind::invalid_input);
  EXPECT_EQ(wrote.error().message, "tunnel frame of 268435457 bytes exceeds limit");
  EXPECT_TRUE(state->written.empty());
}

// One read step: a frame, the end, or an error with its kind and text.
struct Step {
  enum class What { frame, end, error } what;
  TunnelFrame frame{};
  IoError::Kind kind = IoError::Kind::other;
  std::string message{};
};
Step frame_step(TunnelFrameKind kind, std::string payload) {
  return {Step::What::frame, {kind, std::move(payload)}};
}
Step end_step() {
  return {Step::What::end};
}
Step error_step(IoError::Kind kind, std::string message) {
  return {Step::What::error, {}, kind, std::move(message)};
}

TEST(TunnelFrameRead, StreamsOfFrames) {
  struct Case {
    std::string name;
    std::string stream;
    std::uint32_t max_payload;
    std::vector<Step> steps;
    std::size_t consumed;  // bytes taken from the stream by the end
  };
  const std::uint32_t first = 262'144;
  const std::vector<Case> cases = {
      {"empty stream", "", kTunnelMaxFramePayload, {end_step()}, 0},
      {"one frame then the end",
       frame_bytes(0, "hello"),
       kTunnelMaxFramePayload,
       {frame_step(TunnelFrameKind::text, "hello"), end_step()},
       10},
      {"empty payloads of every kind",
       frame_bytes(0, "") + frame_bytes(1, "") + frame_bytes(2, "") + frame_bytes(3, "") +
           frame_bytes(4, ""),
       kTunnelMaxFramePayload,
       {frame_step(TunnelFrameKind::text, ""), frame_step(TunnelFrameKind::binary, ""),
        frame_step(TunnelFrameKind::ping, ""), frame_step(TunnelFrameKind::pong, ""),
        frame_step(TunnelFrameKind::close, ""), end_step()},
       25},
      {"a close payload is skipped",
       frame_bytes(4, "0123456789") + frame_bytes(1, "z"),
       kTunnelMaxFramePayload,
       {frame_step(TunnelFrameKind::close, ""), frame_step(TunnelFrameKind::binary, "z")},
       21},
      {"exactly the limit",
       frame_bytes(1, std::string(first, 'a')),
       first,
       {frame_step(TunnelFrameKind::binary, std::string(first, 'a'))},
       first + 5},
      {"one byte over the limit leaves the payload unread",
       frame_bytes(1, std::string(first + 1, 'a')),
       first,
       {error_step(IoError::Kind::invalid_data,
                   "tunnel frame of 262145 bytes exceeds the 262144 byte limit")},
       5},
      {"unknown tag after its payload",
       frame_bytes(7, "abc"),
       kTunnelMaxFramePayload,
       {error_step(IoError::Kind::invalid_data, "unknown tunnel frame tag 7")},
       8},
      {"end inside the length",
       std::string("\x01\x05", 2),
       kTunnelMaxFramePayload,
       {error_step(IoError::Kind::unexpected_eof, "early eof")},
       2},
      {"end inside the payload",
       std::string("\x01\x0a\x00\x00\x00"
                   "abc",
                   8),
       kTunnelMaxFramePayload,
       {error_step(IoError::Kind::unexpected_eof, "tunnel frame truncated mid-payload")},
       8},
      {"text that is not UTF-8",
       frame_bytes(0, "\xff\xfe"),
       kTunnelMaxFramePayload,
       {error_step(IoError::Kind::invalid_data, "stream did not contain valid UTF-8")},
       7},
      {"a payload larger than the first buffer",
       frame_bytes(1, std::string(200'000, 'q')),
       kTunnelMaxFramePayload,
       {frame_step(TunnelFrameKind::binary, std::string(200'000, 'q')), end_step()},
       200'005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto state = std::make_shared<PipeState>(io.get_executor());
    state->feed(c.stream);
    state->finish_peer();
    TunnelFrameReader reader(std::make_shared<PipeReceiver>(state));
    reader.max_payload = c.max_payload;
    for (const Step& step : c.steps) {
      auto read = run_bounded(io, read_tunnel_frame(reader));
      switch (step.what) {
        case Step::What::frame:
          ASSERT_TRUE(read.ok()) << read.error().message;
          ASSERT_TRUE(std::holds_alternative<TunnelFrame>(*read));
          EXPECT_EQ(std::get<TunnelFrame>(*read), step.frame);
          break;
        case Step::What::end:
          ASSERT_TRUE(read.ok()) << read.error().message;
          EXPECT_TRUE(std::holds_alternative<TunnelFrameEnd>(*read));
          break;
        case Step::What::error:
          ASSERT_FALSE(read.ok());
          EXPECT_EQ(read.error().kind, step.kind);
          EXPECT_EQ(read.error().message, step.message);
          break;
      }
    }
    EXPECT_EQ(state->consumed, c.consumed);
  }
}

}  // namespace
}  // namespace korvel::tunnel
