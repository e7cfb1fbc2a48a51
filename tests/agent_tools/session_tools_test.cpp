// The session tools' generated listing and argument readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/mcp/gen/session_tools.h"

namespace korvel::mcp {
namespace {

// A bad literal fails the test and shows its text, then the caller goes on with a default value.
// The check is an EXPECT because gtest's ASSERT macros return without a value and so cannot be
// used in a function that returns one.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST(SessionTools, ListingHasTheCatalogueShape) {
  const json::Value listing = session_listing();
  ASSERT_EQ(listing.kind(), json::Kind::Array);
  const auto& entries = listing.as_array();
  // The count is asserted first because the loop uses the same index for the entries, the names
  // and the session rows.
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::string> names = {"korvel_read_session", "korvel_send_to_session",
                                          "korvel_stop_subagent"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::Object& entry = entries[i].as_object();
    std::vector<std::string> keys;
    for (const auto& member : entry.members()) keys.push_back(member.key);
    // Comparing the whole vector pins the order of the keys as well as their names, and an added
    // key fails too.
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"}));
    EXPECT_EQ(entry.find("name")->as_string(), names[i]);
    // The rows must stand in the same order as the listing, since each is matched to it by
    // position.
    EXPECT_EQ(session_rows()[i].name, names[i]);
    EXPECT_EQ(session_rows()[i].scope, tool_framework::ToolScope::Agent);
  }
  EXPECT_TRUE(entries[0]
                  .as_object()
                  .find("description")
                  ->as_string()
                  .starts_with("Look up a Korvel terminal session by the id the user pasted and "
                               "read it: its name, node, "
                               "folder, command and status, plus the text on its screen and "
                               "scrollback (the last `rows` "
                               "rows)."));
  // Only type and description in each property; bounds are the reader's business.
  const std::string session_schema =
      R"j({"description":"Session or agent id the user pasted (the app's Copy session ID / Copy )j"
      R"j(agent ID), a unique id prefix of at least 4 characters, or the session's exact name",)j"
      R"j("type":"string"})j";
  // Both sides are compared as parsed values, so how the literal is split or spaced does not
  // matter. The session property is spliced in from the text above.
  EXPECT_EQ(*entries[1].as_object().find("inputSchema"),
            parse(R"j({"type":"object","required":["session","text"],"properties":{)j"
                  R"j("session":)j" +
                  session_schema +
                  R"j(,"text":{"type":"string","description":"Text to type. May be empty to )j"
                  R"j(press only Enter"},"enter":{"type":"boolean","description":"Press Enter )j"
                  R"j(after the text (default true)"}}})j"));
  // Only the session is required here, so a call may leave the rows out and get the default tested
  // below.
  EXPECT_EQ(*entries[0].as_object().find("inputSchema")->as_object().find("required"),
            parse(R"(["session"])"));
}

TEST(SessionTools, ReadArgumentsTakeDefaultsAndLimitRows) {
  struct Case {
    std::string arguments;
    std::optional<std::uint64_t> rows;  // none: the rows are refused
  };
  // Missing and null rows both mean 80. Whole numbers from 0 up are clamped to 1 through 1000, so
  // 0 gives 1 and 5000 gives 1000. A negative number, a fraction or a string is refused rather
  // than replaced by the default.
  const std::vector<Case> cases = {
      {R"({"session":"ab12"})", 80},
      {R"({"session":"ab12","rows":null})", 80},
      {R"({"session":"ab12","rows":0})", 1},
      {R"({"session":"ab12","rows":5000})", 1000},
      {R"({"session":"ab12","rows":7})", 7},
      {R"({"session":"ab12","rows":-1})", std::nullopt},
      {R"({"session":"ab12","rows":2.5})", std::nullopt},
      {R"({"session":"ab12","rows":"10"})", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    auto args = session_tools::read_read_session_args(parse(test.arguments));
    // Reading succeeds even when the rows are refused: the refusal sits inside the rows field,
    // which is a result of its own, and the session stays usable.
    ASSERT_TRUE(args);
    EXPECT_EQ(args->session, "ab12");
    // A refused row count fails the call only where the handler reads the screen.
    if (test.rows) {
      ASSERT_TRUE(args->rows);
      EXPECT_EQ(*args->rows, *test.rows);
    } else {
      ASSERT_FALSE(args->rows);
      EXPECT_EQ(args->rows.error().message, "rows must be a positive integer");
    }
  }
}

TEST(SessionTools, RefusedArgumentsFailWithTheirMessagesInOrder) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // The cases with two faults fix the order of the checks. A missing session is reported before a
  // text of the wrong type, and a text of 16385 bytes, one over the limit, before an enter that is
  // no boolean. A null text counts as missing, unlike null rows in the other reader.
  const std::vector<Case> cases = {
      {R"({})", "session is required"},
      {R"([1,2])", "session is required"},
      {R"({"session":5,"text":"x"})", "session is required"},
      {R"({"text":7})", "session is required"},
      {R"({"session":"s"})", "text is required (a string, may be empty)"},
      {R"({"session":"s","text":null})", "text is required (a string, may be empty)"},
      {R"({"session":"s","text":"x","enter":"yes"})", "enter must be true or false"},
      {R"({"session":"s","text":")" + std::string(16385, 'a') + R"("})",
       "text is longer than 16384 bytes: send it in parts"},
      {R"({"session":"s","text":")" + std::string(16385, 'a') + R"(","enter":1})",
       "text is longer than 16384 bytes: send it in parts"},
  };
  for (const Case& test : cases) {
    // The trace is cut to 60 characters because two of the cases carry more than 16000 letters.
    SCOPED_TRACE(test.arguments.substr(0, 60));
    auto args = session_tools::read_send_to_session_args(parse(test.arguments));
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().message, test.message);
  }
}

TEST(SessionTools, SendArgumentsAcceptTheLimitAndEmptyText) {
  // Exactly 16384 bytes is still accepted, and leaving enter out means true.
  auto limit = session_tools::read_send_to_session_args(
      parse(R"({"session":"s","text":")" + std::string(16384, 'a') + R"("})"));
  ASSERT_TRUE(limit);
  EXPECT_TRUE(limit->enter);
  // 8192 two-byte characters are 16384 bytes; one more is over.
  std::string two_byte;
  // 8193 characters make 16386 bytes. A limit that counted characters would let this text through,
  // so the refusal shows that bytes are counted.
  for (int i = 0; i < 8193; ++i) two_byte += "\xc3\xa9";
  EXPECT_FALSE(session_tools::read_send_to_session_args(
      parse(R"({"session":"s","text":")" + two_byte + "\"}")));
  // Empty text is valid as long as the key is there, even with enter false, and an explicit false
  // is not overridden by the default.
  auto empty =
      session_tools::read_send_to_session_args(parse(R"({"session":"s","text":"","enter":false})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->enter);
}

}  // namespace
}  // namespace korvel::mcp
