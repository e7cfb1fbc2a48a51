/*
 * Checks how JSON text becomes scripted replies, in two layers: one message whose text is sent
 * with the request's values filled in, and a whole fixture that maps names to replies and picks
 * those for a given call. Requests are made by request_with_id or parsed from JSON, then handed to
 * render or choose. Rendered messages are compared as exact text, so spacing, key order and
 * escapes count as much as the values do. Each test builds what it uses, so none depends on
 * another having run.
 */
#include "testnode/fixture.h"

#include <gtest/gtest.h>

#include "protocol/json/value.h"

#include <string>
#include <vector>

namespace korvel::testnode {
namespace {

// A request that carries this request id (JSON text), or none.
json::Value request_with_id(std::optional<std::string_view> id) {
  // Without an id the request is an empty object, so render still gets a request, which is not the
  // same case as a null pointer.
  if (!id) return json::Value(json::Object());
  // The id is pasted in as it stands, so a text must bring its own quotes: 7 gives a number, "r"
  // with its quotes gives a string, and an object works too.
  auto parsed = json::parse_value(R"({"type":"x","request_id":)" + std::string(*id) + "}");
  return parsed ? std::move(*parsed) : json::Value();
}

// A row holds the text as scripted, the request's id as JSON and the exact text that must go out.
// Rendering edits the written text instead of writing the parsed value anew, which would lose the
// odd spacing these rows carry.
TEST(ScriptedMessage, RequestIdFillsNullOrMissingOnly) {
  struct Case {
    std::string_view fixture_text;
    std::optional<std::string_view> request_id;
    std::string_view sent;
  };
  // An added id goes right before the closing brace, after any space there, and takes a comma only
  // when the object already has a member: {} becomes {"request_id":"r"}, while "x" } becomes "x"
  // ,"request_id":7}.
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
    // A row that does not parse ends the test here, since message is dereferenced below; a wrong
    // rendering only marks its row and lets the others run.
    ASSERT_TRUE(message.ok()) << message.error().full_text();
    const json::Value request = request_with_id(c.request_id);
    EXPECT_EQ(message->render(&request), c.sent);
  }
}

// Parses one fixture that mixes the kinds of reply, then looks at each by its place in the array,
// so the indexes below follow the order of the entries under "attach".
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
  const json::Value request = request_with_id(R"("r")");
  // A name the fixture does not hold is unscripted, while one mapped to an empty array is a choice
  // of replies with nothing in it. The two must stay apart, as the second is a deliberate silence.
  EXPECT_EQ(fixture->choose("detach", request, 0).kind, Choice::Kind::unscripted);
  const Choice keepalive = fixture->choose("keepalive", request, 0);
  ASSERT_EQ(keepalive.kind, Choice::Kind::replies);
  EXPECT_TRUE(keepalive.replies->empty());

  // The reference outlives the temporary Choice, so it holds only as long as the replies are owned
  // outside that Choice.
  const std::vector<Reply>& replies = *fixture->choose("attach", request, 0).replies;
  ASSERT_EQ(replies.size(), 7u);
  // With no request to take an id from, the message comes back as written, with the spaces after
  // its colons.
  EXPECT_EQ(std::get<reply::Message>(replies[0]).message.render(nullptr),
            R"({"type": "attached", "session_id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
  // This session id is written without hyphens, unlike the one in the message above. Its first and
  // last pairs of hex digits, 6f and 59, land in bytes 0 and 15.
  const auto& output = std::get<reply::BinaryOutput>(replies[1]);
  EXPECT_EQ(output.session_id.bytes[0], 0x6f);
  EXPECT_EQ(output.session_id.bytes[15], 0x59);
  EXPECT_EQ(output.seq, 3u);
  EXPECT_EQ(output.data, "hi");
  EXPECT_TRUE(output.part);
  const auto& chunked = std::get<reply::Chunked>(replies[2]);
  EXPECT_EQ(chunked.piece_size, 4u);
  // A message sent in chunks is still a scripted message, so it gets the request's id as an
  // unchunked one does.
  EXPECT_EQ(std::get<ScriptedMessage>(chunked.content).render(&request),
            R"({"type": "error", "message": "m","request_id":"r"})");
  const auto& chunked_text = std::get<reply::Chunked>(replies[3]);
  // The escape sits in a raw string, so it is the JSON parser that decodes it: U+00FF becomes the
  // two UTF-8 bytes c3 bf.
  EXPECT_EQ(std::get<std::string>(chunked_text.content), "\xc3\xbf raw");
  // This entry gives no "piece_size", so the value here is the default.
  EXPECT_EQ(chunked_text.piece_size, 16384u);
  EXPECT_EQ(std::get<reply::RawText>(replies[4]).text, "{oops");
  EXPECT_EQ(std::get<reply::Sleep>(replies[5]).duration, std::chrono::milliseconds(25));
  EXPECT_TRUE(std::holds_alternative<reply::Close>(replies[6]));
}

// An error leads to its place: the key, then the call and the reply, both counted from 1, then the
// line in the fixture's text.
TEST(Fixture, RefusesWhatItCannotPlay) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"[]", "fixture: must be an object"},
      {R"({"a": [)", "fixture: EOF while parsing a list at line 1"},
      {R"({"a": {}})", R"(fixture: "a": line 1: must map to an array of replies)"},
      {"{\"a\": [],\n \"a\": []}", R"(fixture: line 2: "a" is scripted twice)"},
      {R"({"a": [1]})", R"(fixture: "a": reply 1: line 1: a reply must be an object)"},
      {"{\"a\": [{\"type\":\"x\"},\n\n  {\"message\": \"no type\"}]}",
       R"(fixture: "a": reply 2: line 3: unknown directive "message")"},
      {R"({"a": {"sequence": []}})", R"("sequence" must be a non-empty array of reply arrays)"},
      {"{\"a\": {\"sequence\": [[],\n [{\"close\": 1}]]}}",
       R"(fixture: "a": call 2: reply 1: line 2: "close" must be true)"},
      {R"({"a": {"no_reply": false}})", R"("no_reply" must be true)"},
      {R"({"a": [{"when": {"x": 1}, "replies": []}, {"type": "y"}]})",
       R"(entry 2: every entry of a "when" list needs "replies")"},
      {R"({"a": [{"when": 5, "replies": []}]})", R"("when" must be an object of request fields)"},
      {R"({"a": [{"when": {}, "replies": [], "extra": 1}]})", R"(has no key "extra")"},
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
    // The expected words may stand anywhere in the error, so a row can name just the part it is
    // about.
    EXPECT_NE(fixture.error().full_text().find(c.error), std::string::npos)
        << fixture.error().full_text();
  }
}

// The last argument of choose is the number of earlier calls, counted from 0, and matters to
// "sequence"; "when" looks at the request's fields instead.
TEST(Fixture, ChoosesBySequenceAndWhen) {
  auto fixture = Fixture::parse(R"({
    "s": {"sequence": [[{"type": "a"}], [{"type": "b"}], [{"type": "c"}]]},
    "w": [{"when": {"id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59", "n": {"k": [1]}},
           "replies": [{"type": "first"}]},
          {"replies": [{"type": "other"}]}],
    "only": [{"when": {"id": 1}, "replies": []}],
    "quiet": {"no_reply": true}
  })");
  ASSERT_TRUE(fixture.ok()) << fixture.error().full_text();
  const json::Value none = request_with_id(std::nullopt);
  // Serves only choices that hold replies whose first one is a plain message; std::get throws for
  // another kind.
  const auto first_type = [&](const Choice& choice) {
    return choice.replies->empty()
               ? std::string()
               : std::get<reply::Message>(choice.replies->front()).message.render(nullptr);
  };
  EXPECT_EQ(first_type(fixture->choose("s", none, 0)), R"({"type": "a"})");
  EXPECT_EQ(first_type(fixture->choose("s", none, 2)), R"({"type": "c"})");
  // Past its end a sequence stays on its last step: with three steps, call 9 gets the same replies
  // as call 2.
  EXPECT_EQ(first_type(fixture->choose("s", none, 9)), R"({"type": "c"})");

  // The fields stand in another order than in "when", and "type" is extra; neither prevents a
  // match.
  auto matching = json::parse_value(
      R"({"n": {"k": [1]}, "type": "w", "id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
  auto other = json::parse_value(R"({"type": "w", "id": "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59"})");
  EXPECT_EQ(first_type(fixture->choose("w", *matching, 0)), R"({"type": "first"})");
  // The id fits but "n" is absent, so the first entry is passed over and the one without "when"
  // answers.
  EXPECT_EQ(first_type(fixture->choose("w", *other, 0)), R"({"type": "other"})");
  // The id is a text here and the entry wants the number 1. With no entry left to fall back on,
  // the call counts as unscripted.
  EXPECT_EQ(fixture->choose("only", *other, 0).kind, Choice::Kind::unscripted);
  EXPECT_EQ(fixture->choose("quiet", none, 0).kind, Choice::Kind::no_reply);
}

// A placeholder is replaced, quotes included, only where it is the whole of a string value. As a
// key, or within a longer text, it stays as written.
TEST(ScriptedMessage, PlaceholdersTakeTheRequestsValuesOfAnyKind) {
  auto message = ScriptedMessage::from_object_text(
      R"({"type":"t","obj":"{{request.settings}}","n": "{{request.count}}",)"
      R"("deep":["{{request.settings.name}}"],"gone":"{{request.missing}}",)"
      R"("{{request.count}}":"key stays","text":"not {{request.count}}"})");
  ASSERT_TRUE(message.ok()) << message.error().full_text();
  auto request = json::parse_value(
      R"({"type":"t","request_id":4,"count":-2,"settings":{"name":"n","on":true}})");
  // The count goes out as the number -2 and the settings as an object, not as texts; a field the
  // request lacks gives null.
  EXPECT_EQ(message->render(&*request),
            R"({"type":"t","obj":{"name":"n","on":true},"n": -2,"deep":["n"],"gone":null,)"
            R"("{{request.count}}":"key stays","text":"not {{request.count}}","request_id":4})");
  // Without a request each placeholder turns to null instead of staying in the text, and no
  // request_id is added.
  EXPECT_EQ(message->render(nullptr),
            R"({"type":"t","obj":null,"n": null,"deep":[null],"gone":null,)"
            R"("{{request.count}}":"key stays","text":"not {{request.count}}"})");
}

}  // namespace
}  // namespace korvel::testnode
