#include "testnode/fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::testnode {
namespace {

TEST(ScriptedMessage, RequestIdFillsNullOrMissingOnly) {
  struct Case {
    std::string_view fixture_text;
    std::optional<std::string_view> request_id;
    std::string_view sent;
  };
  const std::vector<Case> cases = {
      // Missing: added last, so the message's own order stays as written.
      {R"({"type":"error","message":"x"})", R"("r-1")",
       R"({"type":"error","message":"x","request_id":"r-1"})"},
      {R"({ "type" : "error" , "message":"x" })", "7",
       R"({ "type" : "error" , "message":"x" ,"request_id":7})"},
      {"{}", R"("r")", R"({"request_id":"r"})"},
      // Null: replaced in place.
      {R"({"request_id":null,"type":"layout_slot_set"})", R"("a")",
       R"({"request_id":"a","type":"layout_slot_set"})"},
      {R"({"type":"x","request_id": null })", R"({"k":[1]})",
       R"({"type":"x","request_id": {"k":[1]} })"},
      // A value of its own is kept, whatever the request says.
      {R"({"type":"x","request_id":"own"})", R"("r")", R"({"type":"x","request_id":"own"})"},
      // The first of duplicate keys decides.
      {R"({"type":"x","request_id":"own","request_id":null})", R"("r")",
       R"({"type":"x","request_id":"own","request_id":null})"},
      // Keys are compared after their escapes are decoded.
      {R"({"type":"x","request\u005fid":null})", R"("r")", R"({"type":"x","request\u005fid":"r"})"},
      // A "request_id" inside a nested object or a string is not the message's own.
      {R"({"type":"x","inner":{"request_id":null},"s":"\"request_id\":null"})", R"("r")",
       R"({"type":"x","inner":{"request_id":null},"s":"\"request_id\":null","request_id":"r"})"},
      // Without a request id the text goes out exactly as written.
      {R"({"type":"x","request_id":null,  "b":[ 1.0 ,"\u00e9"]})", std::nullopt,
       R"({"type":"x","request_id":null,  "b":[ 1.0 ,"\u00e9"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture_text);
    auto message = ScriptedMessage::from_object_text(c.fixture_text);
    ASSERT_TRUE(message.ok()) << message.error().full_text();
    EXPECT_EQ(message->render(c.request_id), c.sent);
  }
}

TEST(Fixture, ReadsEveryReplyKindInOrder) {
  auto fixture = Fixture::parse(R"({
    "attach": [
      {"type": "attached", "session_id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"},
      {"binary_output": {"session_id": "6f1c2b7e5d4a4c3b9a8f0e1d2c3b4a59", "seq": 3,
                         "data": "hi", "part": true}},
      {"chunked": {"type": "error", "message": "m"}, "piece_size": 4},
      {"chunked": "\u00ff raw"},
      {"raw_text": "{oops"},
      {"sleep_ms": 25},
      {"close": true}
    ],
    "keepalive": []
  })");
  ASSERT_TRUE(fixture.ok()) << fixture.error().full_text();
  EXPECT_EQ(fixture->replies_for("detach"), nullptr);
  ASSERT_NE(fixture->replies_for("keepalive"), nullptr);
  EXPECT_TRUE(fixture->replies_for("keepalive")->empty());

  const std::vector<Reply>& replies = *fixture->replies_for("attach");
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(std::get<reply::Message>(replies[0]).message.render(std::nullopt),
            R"({"type": "attached", "session_id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
  const auto& output = std::get<reply::BinaryOutput>(replies[1]);
  EXPECT_EQ(output.session_id.bytes[0], 0x6f);
  EXPECT_EQ(output.session_id.bytes[15], 0x59);
  EXPECT_EQ(output.seq, 3u);
  EXPECT_EQ(output.data, "hi");
  EXPECT_TRUE(output.part);
  const auto& chunked = std::get<reply::Chunked>(replies[2]);
  EXPECT_EQ(chunked.piece_size, 4u);
  EXPECT_EQ(std::get<ScriptedMessage>(chunked.content).render(R"("r")"),
            R"({"type": "error", "message": "m","request_id":"r"})");
  const auto& chunked_text = std::get<reply::Chunked>(replies[3]);
  EXPECT_EQ(std::get<std::string>(chunked_text.content), "\xc3\xbf raw");
  EXPECT_EQ(chunked_text.piece_size, 16384u);
  EXPECT_EQ(std::get<reply::RawText>(replies[4]).text, "{oops");
  EXPECT_EQ(std::get<reply::Sleep>(replies[5]).duration, std::chrono::milliseconds(25));
  EXPECT_TRUE(std::holds_alternative<reply::Close>(replies[6]));
}

TEST(Fixture, RefusesWhatItCannotPlay) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"[]", "fixture: must be an object"},
      {R"({"a": [)", "fixture: "},
      {R"({"a": {}})", R"(fixture: "a" must map to an array of replies)"},
      {R"({"a": [], "a": []})", R"(fixture: "a" is scripted twice)"},
      {R"({"a": [1]})", R"(fixture: reply 1 of "a": a reply must be an object)"},
      {R"({"a": [{"type":"x"}, {"message": "no type"}]})",
       R"(fixture: reply 2 of "a": unknown directive "message")"},
      {R"({"a": [{"close": true, "sleep_ms": 1}]})", "must be one directive"},
      {R"({"a": [{"close": false}]})", R"("close" must be true)"},
      {R"({"a": [{"sleep_ms": -1}]})", R"("sleep_ms" must be a non-negative integer)"},
      {R"({"a": [{"binary_output": {"session_id": "nope", "data": ""}}]})", R"("session_id")"},
      {R"({"a": [{"binary_output": {"data": ""}}]})", R"(needs "session_id" and "data")"},
      {R"({"a": [{"binary_output": {"session_id": "6f1c2b7e5d4a4c3b9a8f0e1d2c3b4a59",
                                    "data": "", "sqe": 1}}]})",
       R"("binary_output" has no key "sqe")"},
      {R"({"a": [{"chunked": 5}]})", R"("chunked" must be a message object or a text)"},
      {R"({"a": [{"chunked": {"type":"x"}, "size": 5}]})", R"(has no key "size")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto fixture = Fixture::parse(c.text);
    ASSERT_FALSE(fixture.ok());
    EXPECT_NE(fixture.error().full_text().find(c.error), std::string::npos)
        << fixture.error().full_text();
  }
}

}  // namespace
}  // namespace korvel::testnode
