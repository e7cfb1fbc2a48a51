// Values of declared types read from parsed JSON values (front-end arguments, records the
// desktop keeps), by the type's name: each is also written into a JSON value and must read back
// the same. An object arrives with each key once and is visited in byte order of its keys.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U", "$V": two ids; "$T": a time as written.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$V", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T08:00:00Z"},
};

TEST(ValueRoad, ReadsByTypeNameAndComesBackThroughAValue) {
  const MessageCase actors[] = {
      // A repeated key: the parsed value keeps the later one, where a node message is refused.
      {R"({"account":"a","account":"b"})", R"({"account":"b","team_shared":false})"},
      {R"({"account":"a",)", "error: EOF while parsing a value at line 1 column 15"},
  };
  expect_value_cases("ActorRef", actors);
  // 1e39 is beyond f32: it reads as infinity, which is written as null and so does not come
  // back.
  const MessageCase layouts[] = {
      {R"({"id":"$U","name":"m","tree":{"type":"split","direction":"vertical","ratio":1e39,"children":[]}})",
       R"(error: written value {"id":"$U","name":"m","tree":{"type":"split","direction":"vertical",)"
       R"("ratio":null,"children":[]}} reads back as: invalid type: null, expected f32)"},
  };
  expect_value_cases("WorkspaceLayout", kMarks, layouts);
  EXPECT_EQ(read_value_as("NoSuchType")("{}"), "no type NoSuchType");
}

TEST(ValueRoad, RecordsInObjectForm) {
  const MessageCase marks[] = {
      {R"({"key":"k"})", R"({"key":"k","fingerprint":null})"},
      {R"({"key":"k","fingerprint":null,"x":[1]})", R"({"key":"k","fingerprint":null})"},
      {R"({"fingerprint":"f","key":"k"})", R"({"key":"k","fingerprint":"f"})"},
      // A key in another case is unknown, so the key it meant is missing.
      {R"({"Key":"k"})", "error: missing field `key`"},
      {R"({"key":null})", "error: invalid type: null, expected a string"},
      {R"({"key":1})", "error: invalid type: integer `1`, expected a string"},
      {R"("k")", R"(error: invalid type: string "k", expected struct ReadMarkUpdate)"},
      {"null", "error: invalid type: null, expected struct ReadMarkUpdate"},
  };
  expect_value_cases("ReadMarkUpdate", kMarks, marks);
  // Of two bad keys, the one that sorts first is reported; of two missing keys, the first
  // declared.
  const MessageCase drafts[] = {
      {R"({"wait_idle":null,"press_enter":null,"text":"t","trigger":{"kind":"when_exits","session_id":"$U"}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"delay_seconds":-1,"text":1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"wait_idle":true})", "error: missing field `text`"},
  };
  expect_value_cases("ScheduledSendDraft", kMarks, drafts);
}

TEST(ValueRoad, NumbersKeepTheirKind) {
  const MessageCase filters[] = {
      {R"({"since":-1,"until":0})", R"({"since":-1,"until":0})"},
      {R"({"since":9223372036854775807})", R"({"since":9223372036854775807})"},
      {R"({"since":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"since":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"since":5.0})", "error: invalid type: floating point `5.0`, expected i64"},
      {R"({"since":1e3})", "error: invalid type: floating point `1000.0`, expected i64"},
      {R"({"since":"5"})", R"(error: invalid type: string "5", expected i64)"},
      // An integer beyond both integer ranges is a float.
      {R"({"since":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e19`, expected i64"},
  };
  expect_value_cases("GitLogFilter", filters);
  const MessageCase ports[] = {
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":70000})",
       "error: invalid value: integer `70000`, expected u16"},
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":-1})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":null})",
       "error: invalid type: null, expected u16"},
  };
  expect_value_cases("SshConnection", kMarks, ports);
}

TEST(ValueRoad, RecordsInArrayForm) {
  const MessageCase drafts[] = {
      {R"(["t",{"kind":"when_exits","session_id":"$U"}])",
       R"({"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"delay_seconds":0,"press_enter":true,"wait_idle":true})"},
      {R"(["t",{"kind":"when_exits","session_id":"$U"},5,null,false,false])",
       R"({"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"delay_seconds":5,"press_enter":false,"wait_idle":false})"},
      {"[]", "error: invalid length 0, expected struct ScheduledSendDraft with 6 elements"},
      {R"(["t"])", "error: invalid length 1, expected struct ScheduledSendDraft with 6 elements"},
      {R"(["t",{"kind":"when_exits","session_id":"$U"},5,null,false,false,1])",
       "error: invalid length 7, expected fewer elements in array"},
  };
  expect_value_cases("ScheduledSendDraft", kMarks, drafts);
  // A record with nothing required reads from any shorter array, the empty one included.
  const MessageCase settings[] = {
      {"[]", "$NONE,\"accept_agent_messages\":true}"},
      {"{}", "$NONE,\"accept_agent_messages\":true}"},
      {R"([null,null,null,null,[],null,false])",
       R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
       R"("mcp_servers":[],"run_as_user":null,"accept_agent_messages":false})"},
      {"[null,null,null,null,null,null,true,8]",
       "error: invalid length 8, expected fewer elements in array"},
  };
  const std::pair<std::string_view, std::string_view> nothing_set[] = {
      {"$NONE", R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
                R"("mcp_servers":null,"run_as_user":null)"}};
  expect_value_cases("AgentSettings", nothing_set, settings);
}

TEST(ValueRoad, UuidsAndTimesInTheirAcceptedForms) {
  const MessageCase uploads[] = {
      {R"({"name":"n","upload_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"67e5504410b1426f9247bb680e5fe0c8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"67e55044"})",
       "error: UUID parsing failed: invalid length: found 8"},
      {R"({"name":"n","upload_id":7})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"upload_id":"$U"})", "error: missing field `name`"},
      {"{}", "error: missing field `name`"},
  };
  expect_value_cases("AgentFileUpload", kMarks, uploads);
  const MessageCase projects[] = {
      {R"({"id":"$U","name":"n","color":"c","created_at":"2024-05-01T09:00:00+01:00",)"
       R"("updated_at":"2024-05-01 08:00:00.5 utc"})",
       R"({"id":"$U","name":"n","color":"c","archived":false,"removed":false,)"
       R"("created_at":"$T","updated_at":"2024-05-01T08:00:00.500Z"})"},
      {R"({"id":"$U","name":"n","color":"c","created_at":"$T","updated_at":5})",
       "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"id":"$U","name":"n","color":"c","created_at":"$T","updated_at":"yesterday"})",
       "error: input contains invalid characters"},
      {R"({"id":"$U","name":"n","created_at":"$T","updated_at":"$T","client":null})",
       "error: missing field `color`"},
  };
  expect_value_cases("TimeProject", kMarks, projects);
}

TEST(ValueRoad, UnitEnumsAsTextOrSingleKeyObject) {
  const MessageCase roles[] = {
      {R"("owner")", R"("owner")"},
      {R"({"owner":null})", R"("owner")"},
      {R"({"owner":1})", "error: invalid type: integer `1`, expected unit"},
      // A node message also takes an empty object in place of null; a parsed value does not.
      {R"({"owner":{}})", "error: invalid type: map, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"member":null,"owner":null})",
       "error: invalid value: map, expected map with a single key"},
      {R"("Owner")", "error: unknown variant `Owner`, expected `member` or `owner`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map"},
  };
  expect_value_cases("MemberRole", roles);
  const MessageCase kinds[] = {
      {R"("azure_devops")", R"("azure_devops")"},
      {R"("github")", "error: unknown variant `github`, expected `azure_devops`"},
  };
  expect_value_cases("PluginAccountKind", kinds);
  const MessageCase refs[] = {
      {R"("Head")",
       "error: unknown variant `Head`, expected one of `head`, `local`, `remote`, `tag`"},
  };
  expect_value_cases("GitRefKind", refs);
}

TEST(ValueRoad, TaggedEnumsFindTheirTagAnywhere) {
  const MessageCase runs[] = {
      {R"({"kind":"rerun","x":1})", R"({"kind":"rerun"})"},
      {R"({"a":1,"kind":"rerun"})", R"({"kind":"rerun"})"},
      {R"(["cancel"])", R"({"kind":"cancel"})"},
      {R"({"kind":5})", "error: invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Rerun"})",
       "error: unknown variant `Rerun`, expected one of `rerun_failed`, `rerun`, `cancel`"},
      {R"({"type":"rerun"})", "error: missing field `kind`"},
      {"[]", "error: missing field `kind`"},
      {R"("rerun")",
       R"(error: invalid type: string "rerun", expected internally tagged enum GithubRunAction)"},
  };
  expect_value_cases("GithubRunAction", runs);
  // "chat" is a second name of the agent variant.
  const MessageCase targets[] = {
      {R"({"agent_id":"$U","kind":"chat"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"agent","agent_id":"$U"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"later"})",
       "error: unknown variant `later`, expected one of `agent`, `chat`, `session`"},
  };
  expect_value_cases("ScheduleTarget", kMarks, targets);
  const MessageCase requests[] = {
      {R"({"mode":"clear","secret":"s"})", R"({"mode":"clear"})"},
      {R"({"kind":"clear"})", "error: missing field `mode`"},
  };
  expect_value_cases("PairingSecretRequest", requests);
  const MessageCase auths[] = {
      {R"({"kind":"agent"})", "error: missing field `method`"},
  };
  expect_value_cases("SshAuthMethod", auths);
  const MessageCase scopes[] = {
      {R"({"project_id":"$U","kind":"user"})", R"({"kind":"user"})"},
      {R"({"kind":"project"})", "error: missing field `project_id`"},
  };
  expect_value_cases("AgentDocScope", kMarks, scopes);
}

}  // namespace
}  // namespace korvel::testing
