// The text rules every agent tool result goes through: secrets out, strings and the whole text
// clipped by characters, keys sorted; and an id argument read as a UUID.

#include <gtest/gtest.h>

#include <string>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_text.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ToolText, ClipsByCharactersNeverInsideOne) {
  EXPECT_EQ(tool_framework::clip_tool_text(repeat("a", 4000), 4000), repeat("a", 4000));
  const std::string clipped = tool_framework::clip_tool_text(repeat("a", 4001), 4000);
  EXPECT_EQ(clipped, repeat("a", 4000) + "... [clipped]");
  EXPECT_EQ(clipped.size(), 4013u);
  EXPECT_EQ(tool_framework::clip_tool_text(repeat("\xe2\x82\xac", 4001), 4000),
            repeat("\xe2\x82\xac", 4000) + "... [clipped]");
  EXPECT_EQ(tool_framework::clip_tool_text("x", 0), "... [clipped]");
  EXPECT_EQ(tool_framework::clip_tool_text("", 0), "");
}

TEST(ToolText, RedactsTokensAndTokenLikeRuns) {
  const std::optional<std::string> none;
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string text;
    std::optional<std::string> token;
    std::string expected;
  } cases[] = {
      {"a 1234567 b", "1234567", "a 1234567 b"},               // a 7-byte token stays
      {"x12345678x y", "12345678", "x[redacted]x y"},          // 8 bytes go, inside a word too
      {hash, none, hash},                                      // a commit hash stays
      {hash + "g", none, "[redacted]"},                        // ... not with a g added
      {repeat("a", 40), none, repeat("a", 40)},                // letters only stay
      {repeat("a1", 19) + "a", none, repeat("a1", 19) + "a"},  // 39 characters stay
      {"/usr/" + repeat("a1", 20), none, "/usr/" + repeat("a1", 20)},  // paths stay whole
      {repeat("a1", 10) + ":" + repeat("b2", 10), none, repeat("a1", 10) + ":" + repeat("b2", 10)},
      {"ghp_" + repeat("x", 12), none, "[redacted]"},  // a prefixed run from 16 on
      {"ghp_" + repeat("x", 11), none, "ghp_" + repeat("x", 11)},
      {"a" + std::string("ghp_") + repeat("x", 20), none,
       "a" + std::string("ghp_") + repeat("x", 20)},
      {"sk-" + repeat("Q", 13), none, "[redacted]"},
      {"Bearer " + repeat("Xy1", 15), none, "Bearer [redacted]"},
      {"id 7d3c2b1a-0000-4000-8000-0123456789ab", none, "id 7d3c2b1a-0000-4000-8000-0123456789ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tool_framework::redact_secrets(c.text, c.token), c.expected) << c.text;
}

TEST(ToolText, SecretKeysAndSortedIndentedText) {
  EXPECT_TRUE(tool_framework::is_secret_like_key("access_token"));
  EXPECT_TRUE(tool_framework::is_secret_like_key("API_KEY"));
  EXPECT_TRUE(tool_framework::is_secret_like_key("db_password_hash"));
  EXPECT_TRUE(tool_framework::is_secret_like_key("credentials"));
  EXPECT_FALSE(tool_framework::is_secret_like_key("pass"));
  EXPECT_FALSE(tool_framework::is_secret_like_key("auth"));

  auto value = json::parse_value(
      R"({"note":"hi","apiKey":"k","token_count":3,"tokens":["a"],"Zeta":1,"alpha":"é"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(tool_framework::tool_text_from_json_value(*value, tool_framework::kToolStringLimit,
                                                      std::nullopt),
            "{\n  \"Zeta\": 1,\n  \"alpha\": \"é\",\n  \"apiKey\": \"[redacted]\",\n  \"note\": "
            "\"hi\",\n  \"token_count\": 3,\n  \"tokens\": \"[redacted]\"\n}");

  const json::Value long_text(repeat("a", 70000));
  const std::string whole =
      tool_framework::tool_text_from_json_value(long_text, 100000, std::nullopt);
  EXPECT_EQ(whole.size(), 60000u + 13u);
  EXPECT_TRUE(whole.ends_with("... [clipped]"));
}

// A required id as korvel_read_report reads it: its reader trims the text and takes a blank one,
// or one of another type, for a missing one; the text left must then read as a UUID.
TEST(ToolArguments, RequiredUuid) {
  constexpr std::string_view kId = "7d3c2b1a-0000-4000-8000-0123456789ab";
  struct Case {
    const char* arguments;
    const char* refusal;  // none when the id reads
  } cases[] = {
      {R"({"report_id":" 7d3c2b1a-0000-4000-8000-0123456789ab "})", nullptr},
      {R"({"report_id":""})", "report_id is required"},
      {R"({"report_id":"abc"})", "report_id must be a UUID"},
      {R"({"report_id":5})", "report_id is required"},
      {R"({})", "report_id is required"},
  };
  for (const Case& c : cases) {
    auto arguments = json::parse_value(c.arguments);
    ASSERT_TRUE(arguments) << c.arguments;
    auto args = agent_context_tools::read_read_report_args(*arguments);
    ASSERT_TRUE(args) << c.arguments;
    auto id = tool_framework::read_tool_uuid_arg(args->report_id, "report_id");
    if (c.refusal == nullptr) {
      ASSERT_TRUE(id) << c.arguments << ": " << id.error().message;
      EXPECT_EQ(json::to_string(*id), kId);
    } else {
      ASSERT_FALSE(id) << c.arguments;
      EXPECT_EQ(id.error().message, c.refusal) << c.arguments;
    }
  }
}

TEST(ToolText, UnclippedTextOnlyWhenTheWholeFits) {
  // Indented, a string of n characters is n + 2 quotes.
  const json::Value fits(repeat("\xe2\x82\xac", 59998));
  const auto whole = tool_framework::unclipped_tool_text(fits, 60000, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, tool_framework::tool_text_from_json_value(fits, 60000, std::nullopt));
  EXPECT_FALSE(
      tool_framework::unclipped_tool_text(json::Value(repeat("a", 59999)), 60000, std::nullopt));
}

}  // namespace
}  // namespace korvel::mcp
