// Records read from JSON arrays that list their fields in declaration order, and lists of
// records, enums and values read from parsed JSON values element by element.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2024-05-01T08:00:00Z"},
};

TEST(ArrayFormValueRoad, ShortArraysTakeDefaultsUpToTheFirstRequiredField) {
  const MessageCase marks[] = {
      {R"(["a"])", R"({"key":"a","fingerprint":null})"},
      {R"(["a",null])", R"({"key":"a","fingerprint":null})"},
      {"[]", "error: invalid length 0, expected struct ReadMarkUpdate with 2 elements"},
      {R"(["a","f",1])", "error: invalid length 3, expected fewer elements in array"},
      // An element that fails is reported before the length.
      {R"([1,"f","x"])", "error: invalid type: integer `1`, expected a string"},
  };
  expect_value_cases("ReadMarkUpdate", kMarks, marks);
  // The number is the position of the first required field the array does not reach.
  const TypedCase positions[] = {
      {"AgentVarsRecord", R"([{},{},"t"])",
       "error: invalid length 4, expected struct AgentVarsRecord with 5 elements"},
      {"AgentAttachmentInput", "[]",
       "error: invalid length 2, expected struct AgentAttachmentInput with 4 elements"},
      {"NodeCommand", R"(["build"])",
       "error: invalid length 1, expected struct NodeCommand with 4 elements"},
      {"TimeEntry", R"(["$U","",null,[],"$T"])",
       "error: invalid length 10, expected struct TimeEntry with 12 elements"},
      {"TimeEntry", R"(["$U","",null,[],"$T",null,null,[],null,false,"$T"])",
       "error: invalid length 11, expected struct TimeEntry with 12 elements"},
      {"SnapshotNote", "[]",
       "error: invalid length 1, expected struct SnapshotNote with 3 elements"},
      {"KnowledgeEntry", R"(["$U","lesson","proposed"])",
       "error: invalid length 4, expected struct KnowledgeEntry with 11 elements"},
      {"PluginRecord", R"(["p",{"kind":"git","url":"u"}])",
       "error: invalid length 3, expected struct PluginRecord with 11 elements"},
      {"PluginViewDef", R"(["v","t"])",
       "error: invalid length 4, expected struct PluginViewDef with 5 elements"},
      {"TimeConnectorConfig", R"(["p","c",true,"$U"])",
       "error: invalid length 7, expected struct TimeConnectorConfig with 8 elements"},
  };
  expect_typed_value_cases(kMarks, positions);
}

// An optional field with no default of its own is none only when its key is absent: an array
// must still hold its element, null for none. A node message reads the same.
TEST(ArrayFormValueRoad, AnOptionalFieldWithoutADefaultStillNeedsItsElement) {
  const TypedCase cases[] = {
      {"CompanyTurn", R"(["scheduled",[]])",
       "error: invalid length 2, expected struct CompanyTurn with 4 elements"},
      {"CompanyTurn", R"(["scheduled",[],null])",
       "error: invalid length 3, expected struct CompanyTurn with 4 elements"},
      {"CompanyTurn", R"(["scheduled",[],null,"$T"])",
       R"({"reason":"scheduled","from":[],"about_project":null,"started_at":"$T"})"},
      {"CompanyTurn", R"({"reason":"scheduled","from":[],"started_at":"$T"})",
       R"({"reason":"scheduled","from":[],"about_project":null,"started_at":"$T"})"},
      // The same field with a default of none may be left off the array.
      {"CompanyMessage", R"(["$U","a","b","t"])",
       "error: invalid length 5, expected struct CompanyMessage with 6 elements"},
      // A variant's fields follow the same rule.
      {"CompanyAction", R"(["save_rules"])",
       "error: invalid length 0, expected struct variant CompanyAction::SaveRules with 1 element"},
      {"CompanyAction", R"(["save_rules",null])", R"({"type":"save_rules","factory_toml":null})"},
      {"CompanyAction", R"({"type":"save_rules"})", R"({"type":"save_rules","factory_toml":null})"},
  };
  expect_typed_value_cases(kMarks, cases);
  expect_typed_cases(kMarks, cases);
}

TEST(ArrayFormValueRoad, DefaultsOfEachRecordFillTheRest) {
  const MessageCase azure[] = {
      {R"(["$U","n","$U"])",
       R"({"id":"$U","name":"n","host_node_id":"$U","standby_node_ids":[],)"
       R"("base_url":"https://dev.azure.com","organizations":[],"poll_interval_secs":60,)"
       R"("merge_strategy":"squash","delete_source_branch":true,"pinned":[],"hidden":[],)"
       R"("purpose":"browse"})"},
      {R"(["$U","n","$U",[],"u",[],4294967296])",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"(["$U","n","$U",[],"u",[],60.5])",
       "error: invalid type: floating point `60.5`, expected u32"},
  };
  expect_value_cases("AzureDevopsAccountConfig", kMarks, azure);
  const MessageCase attachments[] = {
      {R"([null,null,"notes","dir"])",
       R"({"node_id":null,"node_label":null,"path":"notes","kind":"dir"})"},
  };
  expect_value_cases("AgentAttachmentInput", kMarks, attachments);
  const MessageCase commands[] = {
      {R"(["build","make"])", R"({"name":"build","program":"make","args":[],"enabled":true})"},
  };
  expect_value_cases("NodeCommand", kMarks, commands);
  const MessageCase plugin_commands[] = {
      {R"(["c","t","global",[]])",
       R"({"id":"c","title":"t","context":"global","run":[],"mode":"background"})"},
  };
  expect_value_cases("PluginCommandDef", kMarks, plugin_commands);
  // A present element must have its field's form: null is no list.
  const MessageCase applicability[] = {
      {R"([["linux"],null])", "error: invalid type: null, expected a sequence"},
      {R"({"os":[{"linux":null}]})", R"({"os":["linux"]})"},
      {R"({"os":[{"linux":null,"macos":null}]})",
       "error: invalid value: map, expected map with a single key"},
  };
  expect_value_cases("AgentApplicability", kMarks, applicability);
  const MessageCase ports[] = {
      {R"(["$U",null,"n","h",70000])", "error: invalid value: integer `70000`, expected u16"},
  };
  expect_value_cases("SshConnection", kMarks, ports);
}

TEST(ArrayFormValueRoad, TaggedEnumsTakeTheirTagFirst) {
  const MessageCase schedules[] = {
      {"[]", "error: missing field `type`"},
  };
  expect_value_cases("TaskSchedule", schedules);
  const MessageCase requests[] = {
      {"[5]", "error: invalid type: integer `5`, expected variant identifier"},
  };
  expect_value_cases("PairingSecretRequest", requests);
  // A variant without fields takes no further element.
  const MessageCase auths[] = {
      {R"(["agent"])", R"({"method":"agent"})"},
      {R"(["agent",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"("agent")",
       R"(error: invalid type: string "agent", expected internally tagged enum SshAuthMethod)"},
  };
  expect_value_cases("SshAuthMethod", auths);
}

TEST(ArrayFormValueRoad, ListsReadEachElementInItsOwnForm) {
  const MessageCase updates[] = {
      // A layout list with elements in array and object form, in order.
      {R"({"layouts":[["$U","a",["leaf",["$U","s","shell"]]],)"
       R"({"id":"$U","name":"b","tree":{"type":"leaf","slot":{"id":"$U","name":"t","kind":"shell"}}}]})",
       R"({"layouts":[{"id":"$U","name":"a","tree":{"type":"leaf","slot":{"id":"$U","name":"s","kind":"shell"}}},)"
       R"({"id":"$U","name":"b","tree":{"type":"leaf","slot":{"id":"$U","name":"t","kind":"shell"}}}],)"
       R"("start_on_open":false})"},
      // The first bad element fails the whole list.
      {R"({"layouts":[["$U","a",["leaf",["$U","s","shell"]]],"x"]})",
       R"(error: invalid type: string "x", expected struct WorkspaceLayout)"},
  };
  expect_value_cases("WorkspaceLayoutsUpdate", kMarks, updates);
  const MessageCase zones[] = {
      {R"({"zones":[{"id":"$U","name":"a"},"x",{"id":"$U","name":"c"}]})",
       R"(error: invalid type: string "x", expected struct TrustZone)"},
  };
  expect_value_cases("TrustZonesConfig", kMarks, zones);
  // Equal elements are all kept; an enum element in either form.
  const MessageCase manifests[] = {
      {R"({"id":"p","name":"n","version":"1","accounts":["azure_devops",{"azure_devops":null}]})",
       R"({"id":"p","name":"n","version":"1","accounts":["azure_devops","azure_devops"]})"},
  };
  expect_value_cases("PluginManifest", kMarks, manifests);
  const MessageCase tokens[] = {
      {R"({"id":"w","label":"l","scopes":["read",{"terminal":null}],"created_at":"$T"})",
       R"({"id":"w","label":"l","scopes":["read","terminal"],"created_at":"$T",)"
       R"("last_used_at":null,"expires_at":null,"revoked_at":null})"},
      {R"({"id":"w","label":"l","scopes":["Read"],"created_at":"$T"})",
       "error: unknown variant `Read`, expected one of `read`, `act`, `message`, `terminal`"},
      {R"({"id":"w","label":"l","scopes":[1],"created_at":"$T"})",
       "error: invalid type: integer `1`, expected string or map"},
  };
  expect_value_cases("WatchTokenInfo", kMarks, tokens);
}

}  // namespace
}  // namespace korvel::testing
