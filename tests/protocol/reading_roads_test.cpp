// The streaming road and the buffered road must agree on every message the first one reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace korvel {
namespace {

// "streamed: <json>" or "left: " when the streaming road leaves the text to the buffered one;
// then the buffered road's result.
std::string both_roads(const std::string& text) {
  ServerMessage streamed;
  std::string out = read_server_message_streaming(streamed, text)
                        ? "streamed: " + write_server_message_json(streamed)
                        : "left";
  json::BufferedDoc doc;
  auto buffered = read_server_message_buffered(text, doc);
  out += buffered ? " | buffered: " + write_server_message_json(*buffered)
                  : " | error: " + buffered.error().to_string();
  return out;
}

TEST(ReadingRoads, StreamingTakesTheCommonShapeAndAgrees) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {R"({"type":"error","message":"m","extra":{"a":[1,2]}})",
       R"(streamed: {"type":"error","message":"m"} | buffered: {"type":"error","message":"m"})"},
      {R"({"message":"m","type":"error"})", R"(left | buffered: {"type":"error","message":"m"})"},
      {R"({"type":"error","message":"m","type":"error"})",
       "left | error: duplicate field `type` at line 1 column 36"},
      {R"({"type":"error","message":"m","message":"n"})",
       "left | error: duplicate field `message`"},
      {R"({"type":"error","message":"a\u00e9\n"})",
       R"(streamed: {"type":"error","message":"aé\n"} | buffered: {"type":"error","message":"aé\n"})"},
      {R"({"type":"error","message":"été — ok","clé":1})",
       R"(streamed: {"type":"error","message":"été — ok"} | buffered: {"type":"error","message":"été — ok"})"},
      {R"({"type":"error","message":"é\n"})",
       R"(streamed: {"type":"error","message":"é\n"} | buffered: {"type":"error","message":"é\n"})"},
      {"{\"type\":\"error\",\"message\":\"a\xc3\xa9\xff b\"}",
       "left | error: invalid unicode code point at line 1 column 34"},
      {"{\"type\":\"error\",\"message\":\"a\xc3\"}",
       "left | error: invalid unicode code point at line 1 column 30"},
      {"{\"type\":\"error\",\"message\":\"\xc3\xa9\x01\"}",
       "left | error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 30"},
      {R"({"type":"error","message":"m"} x)",
       "left | error: trailing characters at line 1 column 32"},
      {R"({"type":"keepalive_ack","x":[1,{"type":2}]})",
       R"(streamed: {"type":"keepalive_ack"} | buffered: {"type":"keepalive_ack"})"},
      {R"({"type":"pair_result","success":false,"failure":{"until_ms":5,"kind":"locked"}})",
       R"(left | buffered: {"type":"pair_result","success":false,"failure":{"kind":"locked","until_ms":5}})"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"weak","kind":"weak"}})",
       "left | error: duplicate field `kind`"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"weak","x":1}})",
       R"(streamed: {"type":"pair_result","success":false,"failure":{"kind":"weak"}} | buffered: {"type":"pair_result","success":false,"failure":{"kind":"weak"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(both_roads(c.input), c.expected) << c.input;
}

TEST(ReadingRoads, AgreeOnTheWholeCorpus) {
  std::ifstream in(KORVEL_CORPUS);
  if (!in) GTEST_SKIP() << "no message corpus at " << KORVEL_CORPUS;
  std::size_t streamed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ServerMessage a;
    if (!read_server_message_streaming(a, line)) continue;
    ++streamed;
    json::BufferedDoc doc;
    auto b = read_server_message_buffered(line, doc);
    ASSERT_TRUE(b) << line;
    EXPECT_EQ(write_server_message_json(a), write_server_message_json(*b)) << line;
  }
  EXPECT_GT(streamed, 0u);
}

}  // namespace
}  // namespace korvel
