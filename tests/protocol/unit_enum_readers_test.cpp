// Unit enums read from node messages and from JSON values: the bare name, or an object whose one
// key is the name; names compared exactly; what may follow the name in the object form differs
// between the two roads.
#include "protocol/agent_records.h"
#include "protocol/github.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

TEST(UnitEnumReaders, FromNodeMessages) {
  const TypedCase cases[] = {
      {"TerminalProgressState", R"("paused")", R"("paused")"},
      {"TerminalProgressState", R"("Paused")",
       "error: unknown variant `Paused`, expected one of `normal`, `error`, `indeterminate`, "
       "`paused`"},
      // After the name in the object form: null or an empty object, nothing else.
      {"TerminalProgressState", R"({"paused":null})", R"("paused")"},
      {"TerminalProgressState", R"({"paused":{}})", R"("paused")"},
      {"TerminalProgressState", R"({"paused":1})",
       "error: invalid type: integer `1`, expected unit"},
      {"TerminalProgressState", R"({"paused":{"a":1}})", "error: invalid type: map, expected unit"},
      {"TerminalProgressState", "{}", "error: invalid value: map, expected map with a single key"},
      {"TerminalProgressState", R"({"normal":null,"paused":null})",
       "error: invalid value: map, expected map with a single key"},
      {"TerminalProgressState", "3", "error: invalid type: integer `3`, expected string or map"},
      {"TerminalProgressState", "[]", "error: invalid type: sequence, expected string or map"},
      // The one second name among the unit enums: listed after the name it stands for.
      {"UsageSource", R"("chat")", R"("agent")"},
      {"UsageSource", R"({"chat":null})", R"("agent")"},
      {"UsageSource", R"("Chat")",
       "error: unknown variant `Chat`, expected one of `agent`, `chat`, `task`, `factory`, `team`, "
       "`terminal`"},
      {"AgentProvider", R"("copilot")",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {"ProjectImportSource", R"("x")", "error: unknown variant `x`, expected `claude` or `codex`"},
      {"GithubTokenSource", R"("korvel_account")", R"("korvel_account")"},
      {"AzureDevopsStateCategory", R"({"removed":{}})", R"("removed")"},
  };
  expect_typed_cases({}, cases);
}

TEST(UnitEnumReaders, FromJsonValuesOnlyNullFollowsTheName) {
  const MessageCase kinds[] = {
      {R"("dir")", R"("dir")"},
      {R"({"file":null})", R"("file")"},
      {R"({"file":{}})", "error: invalid type: map, expected unit"},
      {R"({"file":"x"})", R"(error: invalid type: string "x", expected unit)"},
      {R"({"File":null})", "error: unknown variant `File`, expected `file` or `dir`"},
      {R"({"file":null,"dir":null})", "error: invalid value: map, expected map with a single key"},
      {"true", "error: invalid type: boolean `true`, expected string or map"},
  };
  expect_cases(read_value_and_write<proto::AgentAttachmentKind>, kinds);
  const MessageCase owners[] = {
      {R"({"user":null})", R"("user")"},
      {R"("User")", "error: unknown variant `User`, expected `organization` or `user`"},
  };
  expect_cases(read_value_and_write<proto::GithubOwnerKind>, owners);
}

}  // namespace
}  // namespace korvel::testing
