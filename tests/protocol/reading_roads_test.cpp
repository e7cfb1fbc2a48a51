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

// An optional field's reader goes on from the byte that its test for null looked at: whatever
// that byte starts, the value is the one the buffered road reads, or the text is left to it.
TEST(ReadingRoads, OptionalValuesAgreeWhateverTheyStartWith) {
  const std::string id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","path":"p",)";
  const std::string written = R"({"type":"state",)" + id + R"("tags":[],)";
  const struct {
    std::string fields;
    std::string outcome;  // the fields written again, both roads reading them; or the error
  } cases[] = {
      {R"("note":"n","count":7})", R"("note":"n","count":7})"},
      {R"("note": "n","count": 7})", R"("note":"n","count":7})"},
      {R"("note":null,"count":null})", R"("note":null,"count":null})"},
      {"\"note\": null ,\"count\":\tnull}", R"("note":null,"count":null})"},
      {R"("note":"\u0041\n","count":0})", R"("note":"A\n","count":0})"},
      {R"("note":"n","count":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"("note":"n","count":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"("note":"n","count":7.5})", "error: invalid type: floating point `7.5`, expected u32"},
      {R"("note":nul,"count":7})", "error: expected ident at line 1 column 94"},
      {R"("note":nulls,"count":7})", "error: expected `,` or `}` at line 1 column 95"},
      {R"("note":n)", "error: EOF while parsing a value at line 1 column 91"},
      {R"("note":1,"count":7})", "error: invalid type: integer `1`, expected a string"},
      {R"("note":"n","count":"7"})", "error: invalid type: string \"7\", expected u32"},
      {R"("note":"n","count":true})", "error: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    const bool read = c.outcome.rfind("error: ", 0) != 0;
    const std::string expected =
        read ? "streamed: " + written + c.outcome + " | buffered: " + written + c.outcome
             : "left | " + c.outcome;
    EXPECT_EQ(both_roads(R"({"type":"state",)" + id + c.fields), expected) << c.fields;
  }
}

// Text written with blanks after its commas and colons: its keys are still found where they
// are expected, and what such a key cannot be (another key, an escape, the tag again, the end)
// reads as it would anywhere.
TEST(ReadingRoads, EntriesAfterBlanksAgree) {
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  const std::string head = R"({"type":"state","id":)" + id;
  const std::string written = head + R"(,"title":"t","path":"p","tags":[],)";
  const struct {
    std::string input;
    // The rest of the message written again, both roads reading it (the first one leaving
    // the text to the second where it is marked so); or the buffered road's error.
    std::string outcome;
    bool left = false;
  } cases[] = {
      {R"({"type": "state", "id": )" + id + R"(, "title": "t", "path": "p", "note": "n"})",
       R"("note":"n","count":null})"},
      {"{\"type\":\"state\",\n\"id\":" + id +
           ",\t\"title\":\"t\",\r\n  \"path\":\"p\",  \"count\":3}",
       R"("note":null,"count":3})"},
      {head + R"(, "title" : "t", "path": "p"})", R"("note":null,"count":null})"},
      {head + R"(, "titles": 1, "title": "t", "path": "p"})", R"("note":null,"count":null})"},
      {head + R"(, "ti\u0074le": "t", "path": "p"})", R"("note":null,"count":null})", true},
      {head + R"(, "title": "t", "title": "u", "path": "p"})", "error: duplicate field `title`"},
      {head + R"(, "type": "state", "title": "t", "path": "p"})",
       "error: duplicate field `type` at line 1 column 67"},
      {head + R"(, "title": "t", "path": "p", })", "error: trailing comma at line 1 column 89"},
      {head + ", ", "error: EOF while parsing a value at line 1 column 61"},
      {head + R"(, "title")", "error: EOF while parsing an object at line 1 column 68"},
  };
  for (const auto& c : cases) {
    std::string expected;
    if (c.outcome.rfind("error: ", 0) == 0) {
      expected = "left | " + c.outcome;
    } else {
      expected = (c.left ? "left" : "streamed: " + written + c.outcome) +
                 " | buffered: " + written + c.outcome;
    }
    EXPECT_EQ(both_roads(c.input), expected) << c.input;
  }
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
