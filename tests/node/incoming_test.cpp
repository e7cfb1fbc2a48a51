// The first step of reading a node connection: each WebSocket message as the node message it
// carries. A terminal Output frame's bytes are the message's own, its header taken off where it
// lies, whatever their size; every frame that is not whole terminal output gives nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "node/incoming.h"
#include "protocol/frames.h"

namespace korvel::node {
namespace {

constexpr frames::SessionId kSession = {0x0e, 0x0e, 0x0e, 0x0e, 0, 0, 0x40, 0,
                                        0x80, 0,    0,    0,    0, 0, 0,    1};

std::string text_of(const frames::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string output_frame(frames::OutputFrameKind kind, std::uint64_t seq, std::string_view data) {
  return text_of(frames::build_output_frame(kind, kSession, seq, {frames::bytes_of(data)}));
}

net::WsMessage binary(std::string bytes) {
  return net::WsMessage{net::MessageType::binary, std::move(bytes)};
}

TEST(IncomingFrames, AnOutputFrameIsTheTerminalOutputOfItsOwnBytes) {
  std::string large(std::size_t{64} << 10, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('0' + i % 75);
  // Empty, short, cut inside a character (taken as it came), and a terminal's 64 KiB.
  for (const std::string& data :
       {std::string(), std::string("hello\r\n"), std::string("caf\xC3"), large}) {
    SCOPED_TRACE(data.size());
    IncomingFrames frames;
    net::WsMessage message = binary(output_frame(frames::OutputFrameKind::kOutput, 7, data));
    const char* const received = message.data.data();
    auto incoming = frames.take(std::move(message));
    ASSERT_TRUE(incoming);
    const auto* output = std::get_if<TerminalOutput>(&*incoming);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->session_id.bytes, kSession);
    EXPECT_EQ(output->seq, 7u);
    EXPECT_EQ(output->bytes, data);
    // Held where the message was read: a chunk of output is never copied on its way in.
    if (data.size() > 15) {
      EXPECT_EQ(output->bytes.data(), received);
    }
  }
}

TEST(IncomingFrames, OnlyWholeTerminalOutputAndTextsAreActedOn) {
  const frames::Bytes input = frames::build_input_frame(kSession, frames::bytes_of("ls\r"));
  const struct Case {
    const char* name;
    std::string bytes;
  } nothing[] = {
      {"an empty binary message", ""},
      {"an Output frame short of its header",
       output_frame(frames::OutputFrameKind::kOutput, 1, "").substr(0, 24)},
      {"the kind the client does not act on",
       "\x02" + output_frame(frames::OutputFrameKind::kOutput, 1, "x").substr(1)},
      {"an Input frame", text_of(input)},
      {"a leading piece, held for its end",
       output_frame(frames::OutputFrameKind::kOutputPart, 3, "first ")},
      {"an unknown kind", std::string("\x09 whatever")},
  };
  IncomingFrames frames;
  for (const Case& c : nothing) {
    EXPECT_FALSE(frames.take(binary(c.bytes))) << c.name;
  }
  // The leading piece held above is joined to the Output frame that ends it.
  auto joined = frames.take(binary(output_frame(frames::OutputFrameKind::kOutput, 3, "second")));
  ASSERT_TRUE(joined);
  const auto* output = std::get_if<TerminalOutput>(&*joined);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->seq, 3u);
  EXPECT_EQ(output->bytes, "first second");

  auto text = frames.take(net::WsMessage{net::MessageType::text, "{\"type\":\"pong\"}"});
  ASSERT_TRUE(text);
  ASSERT_TRUE(std::holds_alternative<NodeText>(*text));
  EXPECT_EQ(std::get<NodeText>(*text).text, "{\"type\":\"pong\"}");
}

}  // namespace
}  // namespace korvel::node
