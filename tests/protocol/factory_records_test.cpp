// The records of the software factory: users and their agent programs, agent choices, runners
// and defaults; defaults that only an absent key takes, nulls that read as none, and array forms
// whose defaulted fields are passed over up to the next required one.
#include "protocol/factory_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B" ids; "$T" a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(FactoryRecords, UsersListTheirAccountsAndPrograms) {
  const MessageCase users[] = {
      {R"({"name":"ann","clis":[]})", R"({"name":"ann","openrouter_key":false,"clis":[]})"},
      {R"({"clis":[],"codex":{"label":"me@x"},"claude":null,"name":"ann","x":[1]})",
       R"({"name":"ann","codex":{"label":"me@x"},"openrouter_key":false,"clis":[]})"},
      {R"(["ann",{"label":"l","detail":"d"},null,null,true,[["codex",true,"1.2"],{"provider":"opencode","installed":false}]])",
       R"({"name":"ann","claude":{"label":"l","detail":"d"},"openrouter_key":true,"clis":[)"
       R"({"provider":"codex","installed":true,"version":"1.2"},{"provider":"opencode","installed":false}]})"},
      {R"(["ann",null,null,null,false])",
       "error: invalid length 5, expected struct FactoryUser with 6 elements"},
      {R"(["ann"])", "error: invalid length 5, expected struct FactoryUser with 6 elements"},
      {"[]", "error: invalid length 0, expected struct FactoryUser with 6 elements"},
      {R"(["ann",null,null,null,false,[],1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"name":"ann"})", "error: missing field `clis`"},
      {R"({"clis":[]})", "error: missing field `name`"},
      {R"({"name":"ann","clis":[],"openrouter_key":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"ann","clis":[],"openrouter_key":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"name":"ann","clis":[],"codex":{"detail":"d"}})", "error: missing field `label`"},
      {R"({"name":"ann","clis":[{"provider":"gemini","installed":true}]})",
       "error: unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"name":"ann","clis":[{"provider":"codex","installed":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"ann","name":"bo","clis":[]})", "error: duplicate field `name`"},
      {R"("ann")", R"(error: invalid type: string "ann", expected struct FactoryUser)"},
  };
  expect_type_cases("FactoryUser", kMarks, users);
  const MessageCase clis[] = {
      {R"({"provider":"claude","installed":true})", R"({"provider":"claude","installed":true})"},
      {R"(["claude",true,null])", R"({"provider":"claude","installed":true})"},
      {R"(["claude"])", "error: invalid length 1, expected struct FactoryUserCli with 3 elements"},
      {R"({"installed":true})", "error: missing field `provider`"},
  };
  expect_type_cases("FactoryUserCli", kMarks, clis);
}

TEST(FactoryRecords, AgentChoicesAndRunners) {
  const MessageCase choices[] = {
      {R"(["codex"])", R"({"provider":"codex"})"},
      {R"({"model":"m","provider":{"openrouter":null}})",
       R"({"provider":"openrouter","model":"m"})"},
      {R"({"model":"m"})", "error: missing field `provider`"},
      {"[]", "error: invalid length 0, expected struct FactoryAgentChoice with 2 elements"},
      {R"(["codex","m",1])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  expect_type_cases("FactoryAgentChoice", kMarks, choices);
  const MessageCase runners[] = {
      {R"(["$A"])", R"({"node_id":"$A","run_as_user":null})"},
      {R"({"ops_user":"deploy","node_id":"$A","run_as_user":"ann"})",
       R"({"node_id":"$A","run_as_user":"ann","ops_user":"deploy"})"},
      {R"({"run_as_user":"ann"})", "error: missing field `node_id`"},
      {R"({"node_id":"n1"})", "error: UUID parsing failed: invalid character: found `n` at 0"},
  };
  expect_type_cases("FactoryRunner", kMarks, runners);
}

TEST(FactoryRecords, DefaultsNeedTheirIdAndTimes) {
  const MessageCase defaults[] = {
      {R"({"id":"$A","created_at":"$T","updated_at":"$T"})",
       R"({"id":"$A","factory_toml":null,"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","x = 1",true,"$T","$T"])",
       R"({"id":"$A","factory_toml":"x = 1","removed":true,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","x = 1"])",
       "error: invalid length 3, expected struct FactoryDefaults with 5 elements"},
      {R"(["$A",null,false,"$T","$T",1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"({"id":"$A"})", "error: missing field `created_at`"},
      {R"({"id":"$A","created_at":"$T","updated_at":"$T","removed":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"id":"$A","created_at":"$T","updated_at":"$T","removed":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
  };
  expect_type_cases("FactoryDefaults", kMarks, defaults);
}

}  // namespace
}  // namespace korvel::testing
