// The product variables under both prefixes: the carry-over at start and the lookups after it.

#include <gtest/gtest.h>

#include "client/main/environment.h"
#include "entry_test_support.h"
#include "platform/product_environment.h"

namespace korvel::entry {
namespace {

using testing::AppTest;
using testing::ScopedEnv;

TEST(LegacyEnvCarryOver, EveryProductVariableEndsUpUnderBothPrefixes) {
  const struct {
    const char* what;
    std::vector<EnvVar> before;
    std::vector<EnvVar> writes;
  } cases[] = {
      {"only the older name",
       {{"OLMET_TOKEN", "t"}},
       {{"KORVEL_TOKEN", "t"}, {"OLMET_TOKEN", "t"}}},
      {"both set: the current value wins",
       {{"OLMET_PORT", "9100"}, {"KORVEL_PORT", "9000"}},
       {{"KORVEL_PORT", "9000"}, {"OLMET_PORT", "9000"}}},
      {"only the current name",
       {{"KORVEL_SESSION_ID", "s"}},
       {{"KORVEL_SESSION_ID", "s"}, {"OLMET_SESSION_ID", "s"}}},
      {"the bare prefix", {{"KORVEL_", "x"}}, {{"KORVEL_", "x"}, {"OLMET_", "x"}}},
      {"an empty value is a value",
       {{"OLMET_HOST", ""}},
       {{"KORVEL_HOST", ""}, {"OLMET_HOST", ""}}},
      {"the prefix test keeps case", {{"korvel_TOKEN", "t"}, {"Olmet_TOKEN", "u"}}, {}},
      {"other variables are left alone", {{"PATH", "/bin"}, {"XKORVEL_A", "1"}}, {}},
      {"a later duplicate replaces an earlier one",
       {{"OLMET_A", "1"}, {"OLMET_A", "2"}},
       {{"KORVEL_A", "2"}, {"OLMET_A", "2"}}},
      {"not UTF-8: neither read nor carried",
       {{"OLMET_BAD", "\xff"}, {"KORVEL_BAD", "\xc3"}, {"OLMET_OK", "\xc3\xa9"}},
       {{"KORVEL_OK", "\xc3\xa9"}, {"OLMET_OK", "\xc3\xa9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(legacy_env_carry_over(c.before), c.writes);
  }
}

TEST_F(AppTest, CarryOverWritesTheProcessEnvironment) {
  ScopedEnv env({{"OLMET_TOKEN", "older"},
                 {"KORVEL_PORT", "9000"},
                 {"OLMET_PORT", "9100"},
                 {"KORVEL_TEAM_ID", "team"}});
  carry_over_legacy_env();
  EXPECT_STREQ(std::getenv("KORVEL_TOKEN"), "older");
  EXPECT_STREQ(std::getenv("KORVEL_PORT"), "9000");
  EXPECT_STREQ(std::getenv("OLMET_PORT"), "9000");
  EXPECT_STREQ(std::getenv("OLMET_TEAM_ID"), "team");
}

TEST_F(AppTest, PrefixedLookupTriesTheOlderNameOnlyWhenTheCurrentIsUnset) {
  using Kind = LookupResult::Kind;
  const struct {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    LookupResult expected;
  } cases[] = {
      {{}, {Kind::not_set, ""}},
      {{{"OLMET_SESSION_ID", "old"}}, {Kind::value, "old"}},
      {{{"KORVEL_SESSION_ID", "new"}, {"OLMET_SESSION_ID", "old"}}, {Kind::value, "new"}},
      {{{"KORVEL_SESSION_ID", ""}, {"OLMET_SESSION_ID", "old"}}, {Kind::value, ""}},
      {{{"KORVEL_SESSION_ID", "\xff"}, {"OLMET_SESSION_ID", "old"}}, {Kind::not_text, ""}},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(read_prefixed_env_var("SESSION_ID"), c.expected);
  }
}

TEST_F(AppTest, SessionIdFromTheFlagOrTheEnvironment) {
  const json::Uuid given = *json::parse_uuid("11111111-2222-3333-4444-555555555555");
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const json::Uuid from_env = *json::parse_uuid(id);
  const struct {
    std::optional<std::string> korvel;
    std::optional<json::Uuid> flag;
    std::optional<json::Uuid> uuid;  // also what read_env_uuid gives, unless a flag was passed
    std::string error;
  } cases[] = {
      {std::nullopt, given, given, ""},
      {id, std::nullopt, from_env, ""},
      {"{" + id + "}", std::nullopt, from_env, ""},
      {"urn:uuid:" + id, std::nullopt, from_env, ""},
      {std::nullopt, std::nullopt, std::nullopt,
       "session id is required (pass --from or set KORVEL_SESSION_ID/OLMET_SESSION_ID)"},
      {"", std::nullopt, std::nullopt, "session environment is not a valid UUID: "},
      {id + " ", std::nullopt, std::nullopt, "session environment is not a valid UUID: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.korvel.value_or("(unset)"));
    ScopedEnv env({{"KORVEL_SESSION_ID", c.korvel}});
    auto got = session_id_or_env(c.flag, "--from");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().full_text();
      EXPECT_EQ(*got, *c.uuid);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
    }
    if (!c.flag) {
      EXPECT_EQ(read_env_uuid("SESSION_ID"), c.uuid);
    }
  }
}

}  // namespace
}  // namespace korvel::entry
