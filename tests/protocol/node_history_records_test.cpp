// Records that a node keeps beside its sessions: entries of its change history, the cluster's
// members, the development server of a session and the commands a node offers. Optional fields
// that the array form still needs, defaults that only an absent key takes, and integer ranges.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U" an id; "$ENTRY" a whole change entry in the array form and "$OUT" that entry written.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ENTRY", R"(["$U",null,-1,"chat_workspace","pre_update","x","n","a","s",true])"},
    {"$OUT", R"({"id":"$U","node_id":null,"at":-1,"kind":"chat_workspace","action":"pre_update",)"
             R"("target_id":"x","target_name":"n","actor":"a","summary":"s","restorable":true})"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
};

TEST(NodeHistoryRecords, ChangeHistoryEntries) {
  // "node_id" may be left out of an object, but the array form needs its element, null or not.
  const MessageCase entry[] = {
      {R"({"id":"$U","at":-1,"kind":"chat_workspace","action":"pre_update","target_id":"x",)"
       R"("target_name":"n","actor":"a","summary":"s","restorable":true})",
       "$OUT"},
      {"$ENTRY", "$OUT"},
      {R"(["$U",null,0,"config","updated","x","n","a","s"])",
       "error: invalid length 9, expected struct ChangeEntry with 10 elements"},
      {R"({"id":"$U","kind":"task","target_id":"x"})", "error: missing field `at`"},
      {R"({"at":"1"})", R"(error: invalid type: string "1", expected i64)"},
      {R"({"at":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"at":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"restorable":null})", "error: invalid type: null, expected a boolean"},
      {R"({"action":"created"})",
       "error: unknown variant `created`, expected one of `updated`, `deleted`, `restored`, "
       "`pre_update`"},
      {R"({"kind":"workspace"})",
       "error: unknown variant `workspace`, expected one of `config`, `node`, `project`, `task`, "
       "`chat_workspace`, `team`, `ssh_connection`"},
      {R"({"summary":"s","summary":"t"})", "error: duplicate field `summary`"},
  };
  expect_type_cases("ChangeEntry", kMarks, entry);
  const MessageCase detail[] = {
      {R"({"entry":$ENTRY})", R"({"entry":$OUT,"before":null,"after":null})"},
      {R"([$ENTRY,"b",null])", R"({"entry":$OUT,"before":"b","after":null})"},
      {R"([$ENTRY])", "error: invalid length 1, expected struct ChangeEntryDetail with 3 elements"},
      {R"({"before":"b","after":"a"})", "error: missing field `entry`"},
      {R"({"entry":{"id":"x"}})", "error: UUID parsing failed: invalid character: found `x` at 0"},
  };
  expect_type_cases("ChangeEntryDetail", kMarks, detail);
}

TEST(NodeHistoryRecords, ClusterMembers) {
  const MessageCase member[] = {
      // An absent default user or account is left out, as in the request that saves a member.
      {R"({"account_id":"a","display_name":"A"})",
       R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
      {R"(["a","A"])", R"({"account_id":"a","display_name":"A","role":"member","os_users":{}})"},
      // The users' map is held in the byte order of its keys; a repeated key keeps the later.
      {R"(["a","A",{"owner":null},"u",{"b":["x"],"a":[],"b":["y"]},"c"])",
       R"({"account_id":"a","display_name":"A","role":"owner","default_os_user":"u",)"
       R"("os_users":{"a":[],"b":["y"]},"claude_account":"c"})"},
      {R"(["a"])", "error: invalid length 1, expected struct ClusterMember with 6 elements"},
      {R"(["a","A","owner",null,{},null,1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"account_id":"a"})", "error: missing field `display_name`"},
      {"{}", "error: missing field `account_id`"},
      {R"({"account_id":"a","display_name":"A","role":"admin"})",
       "error: unknown variant `admin`, expected `member` or `owner`"},
      {R"({"account_id":"a","display_name":"A","os_users":[]})",
       "error: invalid type: sequence, expected a map"},
      {R"({"account_id":"a","display_name":"A","os_users":null})",
       "error: invalid type: null, expected a map"},
  };
  expect_type_cases("ClusterMember", kMarks, member);
  const MessageCase config[] = {
      {"{}", R"({"members":[],"updated_at":0})"},
      {"[]", R"({"members":[],"updated_at":0})"},
      {R"({"updated_at":-1})", R"({"members":[],"updated_at":-1})"},
      {R"([[],0,1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"members":null})", "error: invalid type: null, expected a sequence"},
      {R"({"members":[{"display_name":"A"}]})", "error: missing field `account_id`"},
  };
  expect_type_cases("ClusterMembersConfig", kMarks, config);
}

TEST(NodeHistoryRecords, DevelopmentServersAndNodeCommands) {
  const MessageCase server[] = {
      {R"({"port":65535,"bound_host":"0.0.0.0","urls":[]})",
       R"({"port":65535,"bound_host":"0.0.0.0","urls":[]})"},
      {R"([0,"h",[["lan","http://10.0.0.2:0"],{"url":"u","kind":{"tailnet":{}}}]])",
       R"({"port":0,"bound_host":"h","urls":[{"kind":"lan","url":"http://10.0.0.2:0"},)"
       R"({"kind":"tailnet","url":"u"}]})"},
      {R"({"port":65536})", "error: invalid value: integer `65536`, expected u16"},
      {R"({"port":-1})", "error: invalid value: integer `-1`, expected u16"},
      {R"({"port":"80"})", R"(error: invalid type: string "80", expected u16)"},
      {R"({"port":1,"bound_host":"h"})", "error: missing field `urls`"},
      {R"([1,"h"])", "error: invalid length 2, expected struct DevServerInfo with 3 elements"},
      {R"([1,"h",[{"kind":"vpn","url":"u"}]])",
       "error: unknown variant `vpn`, expected one of `localhost`, `lan`, `tailnet`"},
      {R"([1,"h",[["lan"]]])",
       "error: invalid length 1, expected struct DevServerUrl with 2 elements"},
  };
  expect_type_cases("DevServerInfo", kMarks, server);
  // Enabled unless it says otherwise, in either form.
  const MessageCase command[] = {
      {R"({"name":"n","program":"p"})", R"({"name":"n","program":"p","args":[],"enabled":true})"},
      {R"(["n","p"])", R"({"name":"n","program":"p","args":[],"enabled":true})"},
      {R"(["n","p",["-x"]])", R"({"name":"n","program":"p","args":["-x"],"enabled":true})"},
      {R"({"name":"n","program":"p","enabled":false})",
       R"({"name":"n","program":"p","args":[],"enabled":false})"},
      {R"({"name":"n","program":"p","enabled":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"n","program":"p","args":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"name":"n"})", "error: missing field `program`"},
      {R"(["n"])", "error: invalid length 1, expected struct NodeCommand with 4 elements"},
  };
  expect_type_cases("NodeCommand", kMarks, command);
}

}  // namespace
}  // namespace korvel::testing
