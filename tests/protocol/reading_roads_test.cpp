// The streaming road and the buffered road must agree on every message the first one reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "testschema/messages.h"

namespace korvel {
namespace {

// "streamed: <json>" or "left: " when the streaming road leaves the text to the buffered one;
// then the buffered road's result. `Schema` is the messages' own: TestSchema or Protocol.
template <class Schema>
std::string roads_of(const std::string& text) {
  // The message starts empty and is looked at only if the streaming road says it took the text;
  // after a refusal it may hold a half-read payload.
  typename Schema::Message streamed;
  // "left" is not an error. It means that this road gives up on the text, either because of its
  // shape or because of a fault, and does not say which.
  std::string out =
      Schema::streaming(streamed, text) ? "streamed: " + Schema::written(streamed) : "left";
  // The buffered road needs a document to work in, which the caller owns.
  json::BufferedDoc doc;
  // The buffered road runs even when the streaming one succeeded. A text that only the streaming
  // road accepts would give "streamed: ... | error: ...", a mix that none of the expected strings
  // contains.
  auto buffered = Schema::buffered(text, doc);
  // to_string() adds the line and column where the error has them, so the positions are part of
  // what is compared.
  out += buffered ? " | buffered: " + Schema::written(*buffered)
                  : " | error: " + buffered.error().to_string();
  // Joining both results into one string lets a single comparison check the choice of road, both
  // values and the error.
  return out;
}

// The tests' own schema (schema/rules.ks).
struct TestSchema {
  using Message = testschema::ServerMessage;
  // The two schema structs have the same three static functions, so roads_of can be written once
  // and never names a schema's own functions.
  static bool streaming(Message& out, std::string_view text) {
    return testschema::read_server_message_streaming(out, text);
  }
  // The return type is left to the compiler because each schema has its own message type; roads_of
  // needs only a test for success, the value and the error.
  static auto buffered(std::string_view text, json::BufferedDoc& doc) {
    return testschema::read_server_message_buffered(text, doc);
  }
  // Messages are compared through their written form, which needs no equality operator on them but
  // sees only what the writer puts out.
  static std::string written(const Message& m) { return testschema::write_server_message_json(m); }
};

// The node protocol's.
struct Protocol {
  using Message = ServerMessage;
  // Inside this struct the unqualified name finds the function of the enclosing korvel namespace,
  // the one for the node protocol.
  static bool streaming(Message& out, std::string_view text) {
    return read_server_message_streaming(out, text);
  }
  // As in TestSchema, the document is passed in by reference rather than made here, so the caller
  // decides how long it lives.
  static auto buffered(std::string_view text, json::BufferedDoc& doc) {
    return read_server_message_buffered(text, doc);
  }
  static std::string written(const Message& m) { return write_server_message_json(m); }
};

// A short name for the test schema, which most tables here use; Protocol has to be asked for by
// name.
std::string both_roads(const std::string& text) {
  return roads_of<TestSchema>(text);
}

// The common shape has the tag as the first key, both in the message and in a tagged value within
// it. With {"message":"m","type":"notice"} the fields come before the reader knows which message
// they belong to, so the text is left to the buffered road.
TEST(ReadingRoads, StreamingTakesTheCommonShapeAndAgrees) {
  // Columns count bytes from 1. The second "type" ends at column 37, where its repeat is noticed.
  // Bad UTF-8 is reported at the quote that closes the string: with \xff at column 32 the error
  // says 35. A control character is reported where it stands, at 31. A repeated field such as
  // `message` carries no position, unlike a repeated tag. A "type" nested in a skipped value is
  // not a repeat of the tag, as the ping case shows.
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
  // The input is added to the failure text, since the cases have no names to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(both_roads(c.input), c.expected) << c.input;
}

// An optional field's reader goes on from the byte that its test for null looked at: whatever
// that byte starts, the value is the one the buffered road reads, or the text is left to it.
TEST(ReadingRoads, OptionalValuesAgreeWhateverTheyStartWith) {
  // The required fields come first and are the same in each case, so the text under test starts at
  // a known column: 84, after 83 bytes.
  const std::string id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","path":"p",)";
  // What both roads write for those fields. "tags" appears although no input has it, because an
  // absent list is written empty.
  const std::string written = R"({"type":"state",)" + id + R"("tags":[],)";
  // The errors show where the test for null gives up. In "note":nul, the value starts at column 91
  // and the comma at 94 stands where the last letter should be. In nulls the word is complete, so
  // the fault is the s at 95, where a comma or brace is due. Faults of type or range have no
  // position. 4294967296 is 2 to the power 32, one more than a u32 can hold.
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
  // Each case gives only the end of the message, after "path", and supplies the closing brace
  // itself.
  for (const auto& c : cases) {
    // rfind with position 0 looks for the prefix at the start and nowhere else, so "error: "
    // inside a value would not make the case count as a refusal.
    const bool read = c.outcome.rfind("error: ", 0) != 0;
    // A readable case must be taken by the streaming road; falling back to the buffered one with
    // the right result would still fail. A refused one must be left, so that the error comes from
    // the buffered road.
    const std::string expected =
        read ? "streamed: " + written + c.outcome + " | buffered: " + written + c.outcome
             : "left | " + c.outcome;
    // The id text ends with a comma, so the fields can be appended directly.
    EXPECT_EQ(both_roads(R"({"type":"state",)" + id + c.fields), expected) << c.fields;
  }
}

// A node's session, its values in the form given; the streaming road reads the forms nodes write
// straight from the text and leaves every other to the general readers, which must make the
// same of it as the buffered road: "streamed" and the session's values as written again, or
// "left" and the buffered road's error.
std::string session_roads(const std::string& id, const std::string& mode,
                          const std::string& created_at, const std::string& kind,
                          const std::string& provider) {
  // The arguments are pieces of JSON, quotes included, not plain values. That lets a case pass an
  // escape, an object in place of a string, or blanks around the value.
  const std::string text =
      R"({"type":"session_updated","session":{"id":)" + id + R"(,"mode":)" + mode +
      R"(,"working_dir":"/w","created_at":)" + created_at +
      R"(,"last_active":"2026-12-17T09:12:45.123Z","attached_clients":0,"kind":)" + kind +
      R"(,"provider":)" + provider + "}}";
  // A new message for each call, so nothing from an earlier case can make up for a value that was
  // not read.
  ServerMessage streamed;
  // The answer is kept rather than acted on at once, because the buffered road's result is needed
  // whichever way it goes.
  const bool took = read_server_message_streaming(streamed, text);
  json::BufferedDoc doc;
  auto buffered = read_server_message_buffered(text, doc);
  // Only the error's message is used, without line and column, so expected texts do not depend on
  // how long the values before the fault are. An acceptance by the streaming road alone would show
  // as "streamed | error: ", which no case expects.
  if (!buffered) return (took ? "streamed | error: " : "left | error: ") + buffered.error().message;
  const std::string written = write_server_message_json(*buffered);
  // For a text that was left, the whole message is returned, since the expected outcome must then
  // show what the buffered road made of all of it.
  if (!took) return "left | " + written;
  const std::string streamed_written = write_server_message_json(streamed);
  // On a disagreement both texts are returned. The result starts with "streamed {" instead of
  // "streamed | ", so it cannot equal an expected outcome, and the failure shows both sides.
  if (streamed_written != written) return "streamed " + streamed_written + " | buffered " + written;
  // The values under test, as written again (none of them holds a comma outside brackets).
  const auto value_of = [&](const std::string& key) {
    // The first match is taken. That suits the session's own keys, whose names are not repeated
    // earlier in the written text.
    const std::size_t at = written.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string("(none)");
    // The 3 covers the two quotes and the colon: for "id" the value starts 5 characters after the
    // match.
    const std::size_t start = at + key.size() + 3;
    std::size_t end = start;
    // Depth counts the brackets opened within the value. For {"type":"claude"},"provider" it rises
    // to 1, falls back to 0 at the closing brace, and the comma after that ends the value.
    for (int depth = 0; end < written.size(); ++end) {
      const char c = written[end];
      // The end is tested before the depth is lowered. In the other order a value's own closing
      // brace would bring the depth to 0 and end the value one character short.
      if ((c == ',' || c == '}' || c == ']') && depth == 0) break;
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
    }
    return written.substr(start, end - start);
  };
  // The order follows the parameters, and the expected prefix read_as relies on it by starting
  // with the id and the mode.
  return "streamed | " + value_of("id") + " " + value_of("mode") + " " + value_of("created_at") +
         " " + value_of("kind") + " " + value_of("provider");
}

// Most cases change one of the five values and keep the others at plain forms, so a failure points
// at the reader of that value.
TEST(ReadingRoads, ValuesInEveryFormAgree) {
  const std::string id = R"("6513270e-269e-0d37-f2a7-4de452e6b438")";
  const std::string at = R"("2026-12-01T10:30:00Z")";
  const std::string kind = R"({"type":"claude"})";
  const std::string sdk = R"("sdk")";
  const std::string codex = R"("codex")";
  // The written id is lower case with hyphens whatever form was read, so one prefix serves all the
  // accepted spellings.
  const std::string read_as = R"(streamed | "6513270e-269e-0d37-f2a7-4de452e6b438" "sdk" )";
  // The session as read where only its time differs from the first case.
  const auto at_time = [&](const std::string& time) {
    // The time is added in quotes as it is written, in UTC, which may differ from the time given:
    // 10:30 at +01:00 is expected as 09:30.
    return read_as + "\"" + time + R"(" {"type":"claude"} "codex")";
  };
  // Positions in UUID errors count from 0: the underscore stands at 23, where the last hyphen
  // belongs, and group 4 is the fifth. A blank after the id is refused, but one after the time is
  // accepted. Fractions are written with three digits or nine here: .5 becomes .500, and a tenth
  // digit is dropped. Second 60 is kept as given. Names are matched whole, so `open` and
  // `opencodex` both fail beside `opencode`. A shell's absent "args" is written as null, and its
  // tag may be escaped but must come first to be streamed.
  const struct {
    std::string id, mode, created_at, kind, provider;
    std::string outcome;
  } cases[] = {
      // identifiers
      {id, sdk, at, kind, codex, at_time("2026-12-01T10:30:00Z")},
      {R"("6513270E-269E-0D37-F2A7-4DE452E6B438")", sdk, at, kind, codex,
       at_time("2026-12-01T10:30:00Z")},
      {R"("6513270e269e0d37f2a74de452e6b438")", sdk, at, kind, codex,
       at_time("2026-12-01T10:30:00Z")},
      {R"("{6513270e-269e-0d37-f2a7-4de452e6b438}")", sdk, at, kind, codex,
       at_time("2026-12-01T10:30:00Z")},
      {R"("\u0036513270e-269e-0d37-f2a7-4de452e6b438")", sdk, at, kind, codex,
       at_time("2026-12-01T10:30:00Z")},
      {R"("6513270e-269e-0d37-f2a7-4de452e6b43g")", sdk, at, kind, codex,
       "left | error: UUID parsing failed: invalid character: found `g` at 35"},
      {R"("6513270e-269e-0d37-f2a7-4de452e6b43")", sdk, at, kind, codex,
       "left | error: UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
      {R"("6513270e-269e-0d37-f2a7_4de452e6b438")", sdk, at, kind, codex,
       "left | error: UUID parsing failed: invalid character: found `_` at 23"},
      {R"("6513270e-269e-0d37-f2a7-4de452e6b438 ")", sdk, at, kind, codex,
       "left | error: UUID parsing failed: invalid character: found ` ` at 36"},
      // times
      {id, sdk, R"("2026-12-01T10:30:00.5Z")", kind, codex, at_time("2026-12-01T10:30:00.500Z")},
      {id, sdk, R"("2026-12-01T10:30:00.123456789Z")", kind, codex,
       at_time("2026-12-01T10:30:00.123456789Z")},
      {id, sdk, R"("2026-12-01T10:30:00.1234567891Z")", kind, codex,
       at_time("2026-12-01T10:30:00.123456789Z")},
      {id, sdk, R"("2024-02-29T23:59:59Z")", kind, codex, at_time("2024-02-29T23:59:59Z")},
      {id, sdk, R"("0000-01-01T00:00:00Z")", kind, codex, at_time("0000-01-01T00:00:00Z")},
      {id, sdk, R"("1969-12-31T23:59:60Z")", kind, codex, at_time("1969-12-31T23:59:60Z")},
      {id, sdk, R"("2026-12-01t10:30:00z")", kind, codex, at_time("2026-12-01T10:30:00Z")},
      {id, sdk, R"("2026-12-01T10:30:00+01:00")", kind, codex, at_time("2026-12-01T09:30:00Z")},
      {id, sdk, R"("\u0032026-12-01T10:30:00Z")", kind, codex, at_time("2026-12-01T10:30:00Z")},
      {id, sdk, R"("2023-02-29T00:00:00Z")", kind, codex, "left | error: input is out of range"},
      {id, sdk, R"("2026-12-01T10:30:00")", kind, codex, "left | error: premature end of input"},
      {id, sdk, R"("2026-12-01T10:30:00.Z")", kind, codex,
       "left | error: input contains invalid characters"},
      {id, sdk, R"("2026-12-01T10:30:00Z ")", kind, codex, at_time("2026-12-01T10:30:00Z")},
      {id, sdk, R"("2026-12-01T10:30:0aZ")", kind, codex,
       "left | error: input contains invalid characters"},
      {id, sdk, R"("2026-12-00T10:30:00Z")", kind, codex, "left | error: input is out of range"},
      // unit variants
      {id, R"("adopted")", at, kind, R"("openrouter")",
       R"(streamed | "6513270e-269e-0d37-f2a7-4de452e6b438" "adopted" "2026-12-01T10:30:00Z" {"type":"claude"} "openrouter")"},
      {id, R"("\u0070ty")", at, kind, R"("opencode")",
       R"(streamed | "6513270e-269e-0d37-f2a7-4de452e6b438" "pty" "2026-12-01T10:30:00Z" {"type":"claude"} "opencode")"},
      {id, R"({"pty":null})", at, kind, R"( "claude" )",
       R"(streamed | "6513270e-269e-0d37-f2a7-4de452e6b438" "pty" "2026-12-01T10:30:00Z" {"type":"claude"} "claude")"},
      {id, R"("ptyx")", at, kind, codex,
       "left | error: unknown variant `ptyx`, expected one of `pty`, `sdk`, `adopted`"},
      {id, R"("pt")", at, kind, codex,
       "left | error: unknown variant `pt`, expected one of `pty`, `sdk`, `adopted`"},
      {id, sdk, at, kind, R"("open")",
       "left | error: unknown variant `open`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {id, sdk, at, kind, R"("opencodex")",
       "left | error: unknown variant `opencodex`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      // the variants of a tagged value
      {id, sdk, at, R"({"type":"shell","command":"bash","args":["-l"]})", codex,
       read_as +
           R"("2026-12-01T10:30:00Z" {"type":"shell","command":"bash","args":["-l"]} "codex")"},
      {id, sdk, at, R"({"type":"shell","command":"sh"})", codex,
       read_as + R"("2026-12-01T10:30:00Z" {"type":"shell","command":"sh","args":null} "codex")"},
      {id, sdk, at, R"({ "type" : "shell" , "command":"sh"})", codex,
       read_as + R"("2026-12-01T10:30:00Z" {"type":"shell","command":"sh","args":null} "codex")"},
      {id, sdk, at, R"({"type":"claude","extra":1})", codex, at_time("2026-12-01T10:30:00Z")},
      {id, sdk, at, R"({"command":"sh","type":"shell"})", codex,
       R"(left | {"type":"session_updated","session":{"id":"6513270e-269e-0d37-f2a7-4de452e6b438","name":null,"mode":"sdk","working_dir":"/w","model":null,"created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-17T09:12:45.123Z","attached_clients":0,"kind":{"type":"shell","command":"sh","args":null},"provider":"codex","hidden":false,"is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,"awaiting_input":false}})"},
      {id, sdk, at, R"({"type":"shell"})", codex, "left | error: missing field `command`"},
      {id, sdk, at, R"({"type":"shellx"})", codex,
       "left | error: unknown variant `shellx`, expected `claude` or `shell`"},
      {id, sdk, at, R"({"type":"claude","type":"claude"})", codex,
       "left | error: duplicate field `type`"},
      {id, sdk, at, R"({"type":"shell","type":"shell","command":"sh"})", codex,
       "left | error: duplicate field `type`"},
      {id, sdk, at, R"({"type":"claude":1})", codex, "left | error: expected `,` or `}`"},
      {id, sdk, at, R"({"type":"shel\u006c","command":"sh"})", codex,
       read_as + R"("2026-12-01T10:30:00Z" {"type":"shell","command":"sh","args":null} "codex")"},
  };
  // An outcome is the complete return value of session_roads, so it also fixes which road took the
  // text.
  for (const auto& c : cases) {
    // All five values go into the failure text, because only together do they identify the case.
    EXPECT_EQ(session_roads(c.id, c.mode, c.created_at, c.kind, c.provider), c.outcome)
        << c.id << " " << c.mode << " " << c.created_at << " " << c.kind << " " << c.provider;
  }
}

// A value cut off by the end of the text, where the forms nodes write would run past it.
TEST(ReadingRoads, ValuesCutOffByTheEndAreLeft) {
  // The texts are built up in stages, each stopping just before a value, so that the cut can be
  // placed inside it or right behind it.
  const std::string head = R"({"type":"session_updated","session":{"id":)";
  const std::string id = R"("6513270e-269e-0d37-f2a7-4de452e6b438")";
  const std::string to_created = head + id + R"(,"mode":"sdk","working_dir":"/w","created_at":)";
  // The kind comes after the times, so a text cut there has valid values before it and the cut is
  // the only fault.
  const std::string to_kind = to_created +
                              R"("2026-12-01T10:30:00Z","last_active":"2026-12-17T09:12:45.123Z",)"
                              R"("attached_clients":0,"kind":)";
  // A reader that expects a fixed length, such as the 36 characters of an id or the digits of a
  // time, must check what is left before it compares. Some texts stop before the closing quote;
  // others hold a complete value but lack the braces that close the session and the message.
  // Neither may be taken for a whole message.
  const std::string texts[] = {
      head + R"("6513270e-269e-0d37-f2a7-4de452e6b438)",
      head + R"("6513270e-269e-0d37-f2a7-4de452e6b43)",
      head + id,
      to_created + R"("2026-12-01T10:30:00Z)",
      to_created + R"("2026-12-01T10:30:00.123)",
      to_created + R"("2026-12-01T10:30:00)",
      to_created + R"("2026-12-01T10:30:00Z")",
      to_kind + R"({"type":"claude")",
      to_kind + R"({"type":"claude)",
      to_kind + R"({"type":"claude"})",
      to_created.substr(0, to_created.size() - 14) + R"("sdk)",
  };
  // The loop checks refusal only. Which error is given for a text that ends early is covered by
  // the tables that list messages.
  for (const std::string& text : texts) {
    ServerMessage streamed;
    // The streaming road has to refuse even where the value itself was complete, as with the whole
    // id: what it read so far is not a message.
    EXPECT_FALSE(read_server_message_streaming(streamed, text)) << text;
    json::BufferedDoc doc;
    // The buffered road must refuse too, otherwise a cut text would still be accepted through the
    // fallback.
    EXPECT_FALSE(read_server_message_buffered(text, doc)) << text;
  }
}

// A list read as it goes reserves its room from its first element's length: whatever the
// lengths, every element is read as the buffered road reads it.
TEST(ReadingRoads, ListsOfRecordsAgreeWhateverTheirLengths) {
  // Builds one session whose length is set by its name, and whose number appears both in the id
  // and in "attached_clients".
  const auto session = [](int i, std::size_t name_length) {
    // The fixed part has 24 characters and the number is padded to 12, which makes the 36 of a
    // UUID; with the closing zero that is 37, within the 40 reserved.
    char id[40];
    std::snprintf(id, sizeof id, "6513270e-269e-0d37-f2a7-%012d", i);
    // The number is written as the client count as well, so the position of an element can be
    // checked after reading.
    return std::string(R"({"id":")") + id + R"(","name":")" + std::string(name_length, 'n') +
           R"(","mode":"pty","working_dir":"/w","created_at":"2026-12-01T10:30:00Z",)"
           R"("last_active":"2026-12-17T09:12:45.123Z","attached_clients":)" +
           std::to_string(i) + "}";
  };
  // The first length misleads the estimate in both directions. With {50, 2000, 0} the first
  // session is much longer than the rest, so room judged by it is too small for 50; with {3, 1,
  // 4000} the first is short and the room is judged too large. A count of 0 has no first element
  // to measure, and 1 has nothing after it.
  const struct {
    int count;
    std::size_t first_name, other_names;
  } cases[] = {{0, 1, 1},   {1, 1, 1},  {2, 1, 1},     {2, 4000, 1}, {3, 1, 4000},
               {5, 1, 100}, {50, 1, 1}, {50, 2000, 0}, {70, 0, 300}};
  for (const auto& c : cases) {
    std::string text = R"({"type":"session_list","sessions":[)";
    for (int i = 0; i < c.count; ++i) {
      // The comma goes before each element but the first, as JSON allows none after the last.
      if (i > 0) text += ",";
      text += session(i, i == 0 ? c.first_name : c.other_names);
    }
    // An unknown key with 3000 characters follows the list, so the text left after the first
    // element is not all sessions, and an estimate based on it is too high. The key is skipped and
    // not written again.
    text += R"(],"extra":")" + std::string(3000, 'x') + "\"}";
    ServerMessage streamed;
    // ASSERT ends the test here, since the checks below have no meaning without a message that was
    // read.
    ASSERT_TRUE(read_server_message_streaming(streamed, text)) << c.count;
    json::BufferedDoc doc;
    auto buffered = read_server_message_buffered(text, doc);
    // The buffered result is dereferenced in the next check, so a failure has to stop the test
    // first.
    ASSERT_TRUE(buffered) << c.count;
    EXPECT_EQ(write_server_message_json(streamed), write_server_message_json(*buffered))
        << c.count << " " << c.first_name << " " << c.other_names;
    // get_if gives a pointer to the payload if the message is of that kind, and null otherwise,
    // which is checked before it is used.
    const auto* list = streamed.get_if<ServerMessage::SessionList>();
    ASSERT_NE(list, nullptr);
    // The size is asserted before the loop indexes the list, as a shorter list would be read past
    // its end.
    ASSERT_EQ(list->sessions.size(), static_cast<std::size_t>(c.count));
    // Equal texts show that the roads agree; this shows that they agree on the right thing, with
    // no session lost, doubled or moved while the list grew.
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(list->sessions[i].attached_clients, i);
  }
}

// Text written with blanks after its commas and colons: its keys are still found where they
// are expected, and what such a key cannot be (another key, an escape, the tag again, the end)
// reads as it would anywhere.
TEST(ReadingRoads, EntriesAfterBlanksAgree) {
  // The quotes belong to the id, so it can be placed straight after a colon.
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // Ends after the id without a comma, so a case can begin with its own comma and the blanks
  // behind it. It is 59 bytes long, from which the columns below follow.
  const std::string head = R"({"type":"state","id":)" + id;
  // The blanks are gone and "tags" is filled in, so what is expected does not depend on the
  // spacing of the input.
  const std::string written = head + R"(,"title":"t","path":"p","tags":[],)";
  const struct {
    std::string input;
    // The rest of the message written again, both roads reading it (the first one leaving
    // the text to the second where it is marked so); or the buffered road's error.
    std::string outcome;
    // The default lets the other rows omit the flag, so only the exception has to state it.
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
    // Errors are recognised by their prefix, and for them the flag is not consulted: a refused
    // text is expected to be left in any case.
    if (c.outcome.rfind("error: ", 0) == 0) {
      expected = "left | " + c.outcome;
    } else {
      // Both forms end in the same buffered text, so leaving a readable message costs nothing in
      // the result, only the road differs.
      expected = (c.left ? "left" : "streamed: " + written + c.outcome) +
                 " | buffered: " + written + c.outcome;
    }
    EXPECT_EQ(both_roads(c.input), expected) << c.input;
  }
}

// What the message entry points give: the message the buffered road reads, or its error, and
// nothing of what the streaming road read before it left the text (a payload half read, in
// place or on the heap), whatever the kept message held before. Tags are matched whole: one
// that another begins with, or that begins with another, is a tag of its own, here unknown.
TEST(ReadingRoads, TheEntryPointsReadWhatTheBufferedRoadReads) {
  // One id for the large payload used both as input and as earlier content of a kept message.
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // The object is left open here. Cases append either the closing brace or more fields and then
  // the brace.
  const std::string state = R"({"type":"state","id":)" + id + R"(,"title":"t","path":"p")";
  // The fallback as it is written. A message with an unknown tag reads as this and is not an
  // error, and a kept message must show the same after a failed read.
  const std::string unknown = R"({"type":"unknown"})";
  const struct {
    std::string input;
    bool streamed;
    std::string outcome;  // the message written again, or "error: ..."
  } cases[] = {
      {R"({"type":"notice","message":"m"})", true, R"({"type":"notice","message":"m"})"},
      {R"({"type":"ping"})", true, R"({"type":"ping"})"},
      {R"({"type":"ping","x":1})", true, R"({"type":"ping"})"},
      {state + "}", true, state + R"(,"tags":[],"note":null,"count":null})"},
      {R"({"type":"pin"})", true, unknown},
      {R"({"type":"pings"})", true, unknown},
      {R"({"type":"notices","message":"m"})", true, unknown},
      {R"({"type":"notic","message":"m"})", true, unknown},
      {R"({"type":"","message":"m"})", true, unknown},
      {R"({"type":"unknown"})", true, unknown},
      {R"({"type":"noti\u0063e","message":"m"})", true, R"({"type":"notice","message":"m"})"},
      {R"({"type":"notice\u0000","message":"m"})", true, unknown},
      {R"({"message":"m","type":"notice"})", false, R"({"type":"notice","message":"m"})"},
      {R"({"type":"notice","type":"notice","message":"m"})", false,
       "error: duplicate field `type` at line 1 column 23"},
      {R"({"type":"notice","message":"m","type":"ping"})", false,
       "error: duplicate field `type` at line 1 column 37"},
      {R"({"type":"notice","message":"m","message":"n"})", false,
       "error: duplicate field `message`"},
      {R"({"type":"notice"})", false, "error: missing field `message`"},
      {R"({"type":1,"message":"m"})", false, ""},
      {R"({"type":"notice","message":"m"} x)", false,
       "error: trailing characters at line 1 column 33"},
      {state + R"(,"title":"u"})", false, "error: duplicate field `title`"},
      {state + R"(,"tags":["a","b"],"count":-1})", false, ""},
      {R"({"type":"result","success":true,"shape":{"text":"t","kind":"label"}})", false,
       R"({"type":"result","success":true,"shape":{"kind":"label","text":"t"}})"},
  };
  // What a kept message holds before: nothing yet, a payload held in place, one on the heap.
  const std::string before[] = {"", R"({"type":"notice","message":"earlier"})",
                                state + R"(,"tags":["x"],"note":"n","count":2})"};
  // Each case goes through four readings: the streaming road, the buffered road, the entry point
  // that returns a message and the one that fills a kept message.
  for (const auto& c : cases) {
    testschema::ServerMessage streamed;
    // The flag is checked apart from the outcome, since the entry points give the same result by
    // either road and would hide a change in which one is used.
    EXPECT_EQ(testschema::read_server_message_streaming(streamed, c.input), c.streamed) << c.input;
    // One document serves the buffered road and all later reads of the case, so it also shows that
    // using it again for another text does no harm to the result.
    json::BufferedDoc doc;
    auto buffered = testschema::read_server_message_buffered(c.input, doc);
    // The result is turned into text at once, and this text is the yardstick for both entry points
    // below.
    const std::string outcome = buffered ? testschema::write_server_message_json(*buffered)
                                         : "error: " + buffered.error().to_string();
    if (!c.outcome.empty()) {
      EXPECT_EQ(outcome, c.outcome) << c.input;
    } else {
      // The comparison is with 0u because rfind gives an unsigned position; no match gives npos,
      // which fails.
      EXPECT_EQ(outcome.rfind("error: ", 0), 0u) << c.input << " gives " << outcome;
    }
    // This form returns the message or the error, and must match the buffered road in both.
    auto fresh = testschema::read_server_message(c.input, doc);
    EXPECT_EQ(fresh ? testschema::write_server_message_json(*fresh)
                    : "error: " + fresh.error().to_string(),
              outcome)
        << c.input;
    // The read is repeated for each earlier content, because what could remain differs: nothing, a
    // short payload or one with a list and optional values.
    for (const auto& earlier : before) {
      // Made anew on each pass, so the only earlier content is the one set up just below.
      testschema::ServerMessage kept;
      // An empty text stands for a message that was never filled, and is not itself read.
      if (!earlier.empty()) {
        // If the preparation failed, the check that follows would not test what it claims to, so
        // the test stops.
        ASSERT_TRUE(testschema::read_server_message(earlier, doc, kept));
      }
      // This form writes into the kept message and returns only whether it succeeded. After an
      // error the expected text is the error followed by " holding " and the fallback, so a title
      // or tag surviving from the earlier or the abandoned read makes the comparison fail.
      auto read = testschema::read_server_message(c.input, doc, kept);
      // On an error the kept message holds nothing: the fallback, written as such.
      EXPECT_EQ(read ? testschema::write_server_message_json(kept)
                     : "error: " + read.error().to_string() + " holding " +
                           testschema::write_server_message_json(kept),
                buffered ? outcome : outcome + " holding " + unknown)
          << c.input << " after " << earlier;
    }
  }
}

// A record's entries in any order: whatever the order, the gaps, the repeats and the ends of the
// text, both roads agree.
TEST(ReadingRoads, EntriesInAnyOrderAgree) {
  // The same record as in the test with blanks, here with its keys moved, skipped, repeated and
  // cut off.
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  const std::string head = R"({"type":"state","id":)" + id;
  // The written order is fixed, so a message given backwards, from "count" to "id", is expected
  // with this same beginning.
  const std::string written = R"({"type":"state","id":)" + id + R"(,"title":"t","path":"p",)";
  // "titles" and "pat" are near misses of real keys, one longer and one shorter, and must neither
  // fill the field nor count as a repeat. Optional keys may be missing anywhere, but a missing
  // title is an error even if path is there. A repeat is found when other keys lie between the
  // two. The columns follow from the 59 bytes of the head: with the title added the text has 71,
  // so the end is met at 71, and at 72 after one more comma.
  const struct {
    std::string input;
    // The rest of the message as both roads read it, or the buffered road's error.
    std::string outcome;
  } cases[] = {
      {head + R"(,"title":"t","path":"p","tags":["a"],"note":"n","count":3})",
       R"("tags":["a"],"note":"n","count":3})"},
      {head + R"(,"title":"t","path":"p","count":3})", R"("tags":[],"note":null,"count":3})"},
      {head + R"(,"title":"t","path":"p"})", R"("tags":[],"note":null,"count":null})"},
      {R"({"type":"state","count":3,"note":"n","tags":[],"path":"p","title":"t","id":)" + id + "}",
       R"("tags":[],"note":"n","count":3})"},
      {head + R"(,"x":[1,{"y":2}],"title":"t","path":"p","note":"n"})",
       R"("tags":[],"note":"n","count":null})"},
      {head + R"(,"title":"t","titles":1,"path":"p","pat":2,"count":3})",
       R"("tags":[],"note":null,"count":3})"},
      {head + R"(,"title":"t","count":3,"path":"p","note":"n"})",
       R"("tags":[],"note":"n","count":3})"},
      {head + R"(, "title":"t",)" + "\n" + R"("count":3,  "path":"p"})",
       R"("tags":[],"note":null,"count":3})"},
      {head + R"( ,"title":"t" ,"path":"p" })", R"("tags":[],"note":null,"count":null})"},
      {head + R"(,"title":"t","path":"p","title":"u"})", "error: duplicate field `title`"},
      {R"({"type":"state","title":"t","id":)" + id + R"(,"title":"u","path":"p"})",
       "error: duplicate field `title`"},
      {head + R"(,"title":"t","type":"state","path":"p"})",
       "error: duplicate field `type` at line 1 column 78"},
      {head + R"(,"title":1,"path":"p"})", "error: invalid type: integer `1`, expected a string"},
      {head + R"(,"path":"p"})", "error: missing field `title`"},
      {head + R"(,"title""t","path":"p"})", "error: expected `:` at line 1 column 68"},
      {head + R"(,"title":"t","path":"p",})", "error: trailing comma at line 1 column 84"},
      {head + R"(,"title":"t","path":"p"} x)", "error: trailing characters at line 1 column 85"},
      {head + R"(,"title":"t")", "error: EOF while parsing an object at line 1 column 71"},
      {head + R"(,"title":"t",)", "error: EOF while parsing a value at line 1 column 72"},
      {head + R"(,"title":"t",")", "error: EOF while parsing a string at line 1 column 73"},
      {head + R"(,"title":"t","pa)", "error: EOF while parsing a string at line 1 column 75"},
  };
  // All the readable cases are expected to be streamed, so an unusual order of fields alone is no
  // reason to leave a text, as long as the tag comes first.
  for (const auto& c : cases) {
    const std::string expected =
        c.outcome.rfind("error: ", 0) == 0
            ? "left | " + c.outcome
            : "streamed: " + written + c.outcome + " | buffered: " + written + c.outcome;
    // Comparing both roads in one string also catches the case where they agree with each other
    // but not with the table.
    EXPECT_EQ(both_roads(c.input), expected) << c.input;
  }
}

// The same for a record inside a message, whose first entry follows its brace, and whose long
// keys may come where too little text is left to compare them whole.
TEST(ReadingRoads, NestedEntriesInAnyOrderAgree) {
  // Stops before the session's opening brace, so that cases can put blanks, an unknown key or
  // nothing at all behind it.
  const std::string head = R"({"type":"session_updated","session":)";
  // Held apart from the other fields so that it can be placed first, last or twice.
  const std::string id = R"("id":"6513270e-269e-0d37-f2a7-4de452e6b438")";
  // The required fields besides the id, with no comma at either end; the cases add the commas as
  // the order needs.
  const std::string rest =
      R"("mode":"sdk","working_dir":"/w","created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-17T09:12:45.123Z","attached_clients":0)";
  // Ends just before "agent_running", since the cases differ only from there on. The part shown
  // includes the defaults that the input leaves out, such as a claude kind and provider.
  const std::string read =
      R"({"type":"session_updated","session":{"id":"6513270e-269e-0d37-f2a7-4de452e6b438","name":null,"mode":"sdk","working_dir":"/w","model":null,"created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-17T09:12:45.123Z","attached_clients":0,"kind":{"type":"claude"},"provider":"claude","hidden":false,"is_team_leader":false,"agent_working":false,"agent_done":false,)";
  // The expected text when none of the last flags is given. There is no "attention_prompt" in it,
  // as that key is written only when it has a value.
  const std::string plain = read + R"("agent_running":false,"awaiting_input":false}})";
  // An empty session reports `id`, and one with only its id reports `mode`, although "name" comes
  // between them in the written order, because a name may be absent. The case that ends without
  // its braces stops right after a long key and its value, at column 233, where little text is
  // left to compare a key against.
  const struct {
    std::string input;
    std::string outcome;  // as both roads read it, or the buffered road's error
  } cases[] = {
      {head + "{" + id + "," + rest + "}}", plain},
      {head + "{" + rest + "," + id + "}}", plain},
      {head + "{ " + id + ",	" + rest + "}}", plain},
      {head + R"({"x":1,)" + id + "," + rest + "}}", plain},
      {head + "{" + id + "," + rest + R"(,"attention_prompt":"x"}})",
       read + R"("agent_running":false,"awaiting_input":false,"attention_prompt":"x"}})"},
      {head + "{" + id + "," + rest + R"(,"awaiting_input":true}})",
       read + R"("agent_running":false,"awaiting_input":true}})"},
      {head + "{" + id + "," + rest + R"(,"agent_running":true,"awaiting_input":true}})",
       read + R"("agent_running":true,"awaiting_input":true}})"},
      {head + "{}}", "error: missing field `id`"},
      {head + "{" + id + "}}", "error: missing field `mode`"},
      {head + "{" + id + "," + id + "," + rest + "}}", "error: duplicate field `id`"},
      {head + "{" + id + "," + rest + R"(,"attention_prompt":"x")",
       "error: EOF while parsing an object at line 1 column 233"},
  };
  // The outcome is the whole message here, so no common beginning has to be put in front of it.
  for (const auto& c : cases) {
    const std::string expected = c.outcome.rfind("error: ", 0) == 0
                                     ? "left | " + c.outcome
                                     : "streamed: " + c.outcome + " | buffered: " + c.outcome;
    // Protocol is named because the session messages belong to the node's schema, which both_roads
    // does not read.
    EXPECT_EQ(roads_of<Protocol>(c.input), expected) << c.input;
  }
}

TEST(ReadingRoads, AgreeOnTheWholeCorpus) {
  // The path comes from a macro set by the build, not from this source.
  std::ifstream in(KORVEL_CORPUS);
  // Without the file the test is skipped with a message instead of failing, so the other tests can
  // be run on their own.
  if (!in) GTEST_SKIP() << "no message corpus at " << KORVEL_CORPUS;
  // Counts the lines that the streaming road took, for the check at the end.
  std::size_t streamed = 0;
  // The file holds one message to a line; empty lines are passed over.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ServerMessage a;
    // A line that is left is no fault, as the streaming road may decline any text. Only the lines
    // it takes are compared.
    if (!read_server_message_streaming(a, line)) continue;
    ++streamed;
    json::BufferedDoc doc;
    auto b = read_server_message_buffered(line, doc);
    // A text the streaming road took must also be readable by the other one. The test stops at the
    // first that is not, since its value is used next.
    ASSERT_TRUE(b) << line;
    // The line itself is printed on a mismatch, as that is the only way to find the message in the
    // corpus.
    EXPECT_EQ(write_server_message_json(a), write_server_message_json(*b)) << line;
  }
  // Without this the test would pass if the streaming road declined every line and nothing had
  // been compared.
  EXPECT_GT(streamed, 0u);
}

}  // namespace
}  // namespace korvel
