// How record keys, enum names and variant tags are told apart when read from parsed JSON
// values: exact and case-sensitive, second names where a type declares them, unknown keys
// skipped whole, a tag anywhere in its object and always as text.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// Each pair holds a mark and the text it stands for, in inputs and expected texts alike. The cases
// put their own quotes around a mark, as in "chat_id":"$U", so a text here must not bring any.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2024-05-01T08:00:00Z"},
};

TEST(IdentifierValueRoad, KeysMatchExactlyAndUnknownOnesAreSkippedWhole) {
  // `Route` differs by one capital, so it counts as unknown and the required key is reported
  // missing. In the second case everything nested under "x" must be passed over to its matching
  // end, or "app" after it would not be found.
  const MessageCase contexts[] = {
      {R"({"Route":"r","title":"t","app":["v","p","f"]})", "error: missing field `route`"},
      {R"({"route":"r","title":"t","x":{"a":[1,{"b":[]}]},"app":["v","p","f"]})",
       R"({"route":"r","title":"t","entities":[],"details":"","commands":[],)"
       R"("app":{"version":"v","platform":"p","form_factor":"f","connected_node":null}})"},
  };
  expect_value_cases("ViewContext", kMarks, contexts);
  // No field is required here, so the misspelt key raises no error: its 3 is dropped and
  // keep_versions keeps its default of 30.
  const MessageCase backups[] = {
      {R"({"keepVersions":3,"s3_prefix":"p"})",
       R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":"p","keep_versions":30})"},
  };
  expect_value_cases("BackupSettings", kMarks, backups);
  // "Name" must neither overwrite "n" nor count as a second "name", which would be a duplicate
  // field.
  const MessageCase commands[] = {
      {R"({"name":"n","program":"p","comment":"c","Name":"m"})",
       R"({"name":"n","program":"p","args":[],"enabled":true})"},
  };
  expect_value_cases("NodeCommand", kMarks, commands);
  // Second names of keys fill the same field.
  const MessageCase turns[] = {
      {R"({"role":"user","text":"t","at":"$T","from_chat_title":"c"})",
       R"({"role":"user","text":"t","at":"$T","from_agent_title":"c"})"},
  };
  expect_value_cases("AgentTailTurn", kMarks, turns);
  // `chat` and "chat_id" are second names, accepted on reading but written back as `agent` and
  // "agent_id". They do not cross variants: an "agent_id" under `session` leaves `session_id`
  // missing.
  const MessageCase targets[] = {
      {R"({"kind":"chat","chat_id":"$U"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"session","agent_id":"$U"})", "error: missing field `session_id`"},
      {R"({"kind":"Chat"})",
       "error: unknown variant `Chat`, expected one of `agent`, `chat`, `session`"},
  };
  expect_value_cases("ScheduleTarget", kMarks, targets);
}

TEST(IdentifierValueRoad, TagsAreTextFoundAnywhereInTheirObject) {
  const MessageCase triggers[] = {
      {R"({"session_id":"$U","kind":"when_exits"})", R"({"kind":"when_exits","session_id":"$U"})"},
      // A node message may name the variant by its position; a parsed value may not.
      {R"({"kind":1})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"session_id":"$U"})", "error: missing field `kind`"},
  };
  expect_value_cases("ScheduleTrigger", kMarks, triggers);
  // `tool_call` begins two of the known names, yet a shared beginning is no match. The keys inside
  // "raw" come back sorted, so "b" before "a" is written as "a" before "b".
  const MessageCase events[] = {
      {R"({"text":"t","type":"text_delta"})", R"({"type":"text_delta","text":"t"})"},
      {R"({"type":"result","success":true,"summary":"s","raw":{"b":[1],"a":null}})",
       R"({"type":"result","success":true,"summary":"s","raw":{"a":null,"b":[1]}})"},
      {R"({"type":"tool_call"})",
       "error: unknown variant `tool_call`, expected one of `init`, `tool_call_started`, "
       "`tool_call_finished`, `text_delta`, `reasoning`, `stderr`, `result`, `error`"},
  };
  expect_value_cases("AgentEvent", kMarks, events);
  const MessageCase sources[] = {
      {R"({"path":"/p","node_id":"$U","kind":"local"})",
       R"({"kind":"local","path":"/p","node_id":"$U"})"},
  };
  expect_value_cases("PluginSource", kMarks, sources);
  // `beta` holds no data, so "x" beside it is skipped, while `rollout` keeps a "percent" that was
  // read before the tag had named the variant.
  const MessageCase flags[] = {
      {R"({"state":"beta","x":1})", R"({"state":"beta"})"},
      {R"({"percent":25,"state":"rollout"})", R"({"state":"rollout","percent":25})"},
      {R"({"state":"Beta"})",
       "error: unknown variant `Beta`, expected one of `off`, `beta`, `rollout`, `on`"},
  };
  expect_value_cases("RemoteFlagState", kMarks, flags);
  const MessageCase auths[] = {
      {R"({"method":"agent","key_path":"k"})", R"({"method":"agent"})"},
  };
  expect_value_cases("SshAuthMethod", kMarks, auths);
  const MessageCase pauses[] = {
      {R"({"type":"resume","until":"x"})", R"({"type":"resume"})"},
      {R"({"type":"Pause"})", "error: unknown variant `Pause`, expected `pause` or `resume`"},
      {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier"},
  };
  expect_value_cases("TaskPauseChange", kMarks, pauses);
  // Abort has no keys, but the tag of a ref operation is "op".
  const MessageCase ops[] = {
      {R"({"op":"abort"})", R"({"op":"abort"})"},
      {R"({"type":"abort"})", "error: missing field `op`"},
  };
  expect_value_cases("GitRefOp", kMarks, ops);
  // The variant's bare name is not enough for a nested trigger: it needs an object with a tag, and
  // the error names the nested type, not the draft.
  const MessageCase drafts[] = {
      {R"({"text":"t","trigger":"at"})",
       R"(error: invalid type: string "at", expected internally tagged enum ScheduleTrigger)"},
  };
  expect_value_cases("ScheduledSendDraft", kMarks, drafts);
}

TEST(IdentifierValueRoad, EnumNamesAreComparedExactly) {
  // Each case carries its own type name because every row reads a different enum. The wrong names
  // differ from a known one by capitals or, for `lessons`, by one added letter. Errors join two
  // names with "or" and introduce longer lists with "one of".
  const TypedCase names[] = {
      {"ScheduledSendState", R"("Pending")",
       "error: unknown variant `Pending`, expected one of `pending`, `waiting`, `missed`, "
       "`expired`, `failed`"},
      {"McpServerScope", R"("Project")",
       "error: unknown variant `Project`, expected one of `user`, `project`, `workspace`"},
      {"WorkItemValueFormat", R"("HTML")",
       "error: unknown variant `HTML`, expected one of `text`, `html`, `date`"},
      {"PluginTone", R"("Danger")",
       "error: unknown variant `Danger`, expected one of `neutral`, `info`, `success`, "
       "`warning`, `danger`"},
      {"SshCredentialKind", R"("Password")",
       "error: unknown variant `Password`, expected `key` or `password`"},
      {"KnowledgeKind", R"("lessons")",
       "error: unknown variant `lessons`, expected `lesson` or `memory`"},
  };
  expect_typed_value_cases(Marks{}, names);
  // A single-key object names the variant only with null beside it, and an index never does.
  const MessageCase strategies[] = {
      {R"({"squash":null})", R"("squash")"},
      {R"({"squash":{}})", "error: invalid type: map, expected unit"},
      {R"({"squash":null,"rebase":null})",
       "error: invalid value: map, expected map with a single key"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
  };
  // Both accepted forms are written back as the plain string. An empty map beside the name is
  // refused because only null stands for a variant without data.
  expect_value_cases("AzureDevopsMergeStrategy", strategies);
  // Null does not fall back to a default role; it is refused with the same expectation as an
  // index.
  const MessageCase roles[] = {
      {"2", "error: invalid type: integer `2`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map"},
  };
  expect_value_cases("MemberRole", roles);
}

}  // namespace
}  // namespace korvel::testing
