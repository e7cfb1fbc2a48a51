// The streaming road and the buffered road must agree on every message the first one reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "testschema/messages.h"

namespace korvel {
namespace {

// "streamed: <json>" or "left: " when the streaming road leaves the text to the buffered one;
// then the buffered road's result. Over the tests' own schema (schema/rules.ks).
std::string both_roads(const std::string& text) {
  testschema::ServerMessage streamed;
  std::string out = testschema::read_server_message_streaming(streamed, text)
                        ? "streamed: " + testschema::write_server_message_json(streamed)
                        : "left";
  json::BufferedDoc doc;
  auto buffered = testschema::read_server_message_buffered(text, doc);
  out += buffered ? " | buffered: " + testschema::write_server_message_json(*buffered)
                  : " | error: " + buffered.error().to_string();
  return out;
}

TEST(ReadingRoads, StreamingTakesTheCommonShapeAndAgrees) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {R"({"type":"notice","message":"m","extra":{"a":[1,2]}})",
       R"(streamed: {"type":"notice","message":"m"} | buffered: {"type":"notice","message":"m"})"},
      {R"({"message":"m","type":"notice"})", R"(left | buffered: {"type":"notice","message":"m"})"},
      {R"({"type":"notice","message":"m","type":"notice"})",
       "left | error: duplicate field `type` at line 1 column 37"},
      {R"({"type":"notice","message":"m","message":"n"})",
       "left | error: duplicate field `message`"},
      {R"({"type":"notice","message":"a\u00e9\n"})",
       R"(streamed: {"type":"notice","message":"aé\n"} | buffered: {"type":"notice","message":"aé\n"})"},
      {R"({"type":"notice","message":"été — ok","clé":1})",
       R"(streamed: {"type":"notice","message":"été — ok"} | buffered: {"type":"notice","message":"été — ok"})"},
      {R"({"type":"notice","message":"é\n"})",
       R"(streamed: {"type":"notice","message":"é\n"} | buffered: {"type":"notice","message":"é\n"})"},
      {"{\"type\":\"notice\",\"message\":\"a\xc3\xa9\xff b\"}",
       "left | error: invalid unicode code point at line 1 column 35"},
      {"{\"type\":\"notice\",\"message\":\"a\xc3\"}",
       "left | error: invalid unicode code point at line 1 column 31"},
      {"{\"type\":\"notice\",\"message\":\"\xc3\xa9\x01\"}",
       "left | error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 31"},
      {R"({"type":"notice","message":"m"} x)",
       "left | error: trailing characters at line 1 column 33"},
      {R"({"type":"ping","x":[1,{"type":2}]})",
       R"(streamed: {"type":"ping"} | buffered: {"type":"ping"})"},
      {R"({"type":"result","success":false,"shape":{"text":"t","kind":"label"}})",
       R"(left | buffered: {"type":"result","success":false,"shape":{"kind":"label","text":"t"}})"},
      {R"({"type":"result","success":false,"shape":{"kind":"dot","kind":"dot"}})",
       "left | error: duplicate field `kind`"},
      {R"({"type":"result","success":false,"shape":{"kind":"dot","x":1}})",
       R"(streamed: {"type":"result","success":false,"shape":{"kind":"dot"}} | buffered: {"type":"result","success":false,"shape":{"kind":"dot"}})"},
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
