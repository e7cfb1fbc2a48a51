// GitLab requests, node messages and records: an error whose optional account stands before its
// text, array forms whose defaulted fields are passed over, and the account defaults.
#include "protocol/gitlab.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" an account id, "$N" a node id, "$T" a time; "$ACCOUNT" the smallest account written.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ACCOUNT",
     R"({"id":"$A","name":"n","host_node_id":"$N","standby_node_ids":[],"base_url":"https://gitlab.com",)"
     R"("group":null,"poll_interval_secs":120,"merge_squash":true,"pinned":[],"hidden":[],"purpose":"browse"})"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// Requests and node messages go through different readers, so each table must be passed to its
// own: `read_and_write_client` for the first and `read_and_write` for the second, whose errors
// name `ServerMessage`.
TEST(GitlabMessages, RequestsAndNodeMessages) {
  // A message is written with its keys in declared order whatever order they came in, so `token`
  // before `account_id` comes out the other way round. The saved account is given with three keys
  // and written with its defaults filled in.
  const MessageCase requests[] = {
      {R"({"type":"list_gitlab_accounts"})", R"({"type":"list_gitlab_accounts"})"},
      {R"({"type":"save_gitlab_account","account":{"id":"$A","name":"n","host_node_id":"$N"}})",
       R"({"type":"save_gitlab_account","account":$ACCOUNT})"},
      {R"({"type":"set_gitlab_token","token":"t","account_id":"$A"})",
       R"({"type":"set_gitlab_token","account_id":"$A","token":"t"})"},
  };
  expect_marked(read_and_write_client, kMarks, requests);
  // The leading type name of an array is not counted. `["gitlab_token_result","$A",[true],1]` has
  // four elements but reports length 3 against 2, and a lone `["gitlab_snapshot"]` reports 0. Both
  // short `gitlab_error` arrays report 1: the account at index 0 may be null or passed over, and
  // the lacking text is at index 1. When several keys are absent, the first declared is named, so
  // `account_id` comes before `auth`.
  const MessageCase messages[] = {
      {R"({"type":"gitlab_accounts","accounts":[]})",
       R"({"type":"gitlab_accounts","accounts":[]})"},
      {R"({"type":"gitlab_accounts"})", "error: missing field `accounts`"},
      {R"({"type":"gitlab_accounts","accounts":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"gitlab_token_result","account_id":"$A"})", "error: missing field `auth`"},
      {R"({"type":"gitlab_token_result"})", "error: missing field `account_id`"},
      {R"(["gitlab_token_result","$A",[true,"me"]])",
       R"({"type":"gitlab_token_result","account_id":"$A","auth":{"token_set":true,"username":"me"}})"},
      {R"(["gitlab_token_result","$A",[true],1])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["gitlab_snapshot"])",
       "error: invalid length 0, expected struct variant ServerMessage::GitlabSnapshot with 1 "
       "element"},
      // The account comes first and may be none; the text may not be missing.
      {R"({"type":"gitlab_error","message":"m","account_id":null})",
       R"({"type":"gitlab_error","account_id":null,"message":"m"})"},
      {R"({"type":"gitlab_error","account_id":"$A"})", "error: missing field `message`"},
      {R"(["gitlab_error","$A","m"])",
       R"({"type":"gitlab_error","account_id":"$A","message":"m"})"},
      {R"(["gitlab_error",null])",
       "error: invalid length 1, expected struct variant ServerMessage::GitlabError with 2 "
       "elements"},
      {R"(["gitlab_error"])",
       "error: invalid length 1, expected struct variant ServerMessage::GitlabError with 2 "
       "elements"},
      {R"({"type":"gitlab_error","message":"m","message":"n"})",
       "error: duplicate field `message`"},
  };
  expect_marked(read_and_write, kMarks, messages);
}

TEST(GitlabMessages, RecordsWithTheirDefaults) {
  // The object and the array with only the three required fields must both yield "$ACCOUNT", so a
  // changed default shows up in that mark. The interval defaults to 120 here. A given `false` for
  // `merge_squash` stands against its default of true, and a null `base_url` is an error, not a
  // request for the default.
  const MessageCase account[] = {
      {R"({"id":"$A","name":"n","host_node_id":"$N"})", "$ACCOUNT"},
      {R"(["$A","n","$N"])", "$ACCOUNT"},
      {R"(["$A","n"])",
       "error: invalid length 2, expected struct GitlabAccountConfig with 11 elements"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","merge_squash":false,"purpose":"both","base_url":""})",
       R"({"id":"$A","name":"n","host_node_id":"$N","standby_node_ids":[],"base_url":"","group":null,)"
       R"("poll_interval_secs":120,"merge_squash":false,"pinned":[],"hidden":[],"purpose":"both"})"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","purpose":"Both"})",
       "error: unknown variant `Both`, expected one of `browse`, `factory`, `both`"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","poll_interval_secs":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","base_url":null})",
       "error: invalid type: null, expected a string"},
  };
  expect_type_cases("GitlabAccountConfig", kMarks, account);
  const MessageCase auth[] = {
      {R"({"username":"me"})", "error: missing field `token_set`"},
  };
  expect_type_cases("GitlabAuth", kMarks, auth);
  // `archived` comes last and defaults to false, so three elements suffice. In the object case
  // `default_branch` is absent too, but only the required `web_url` is reported.
  const MessageCase project[] = {
      {R"(["g/p",null,"u"])",
       R"({"path_with_namespace":"g/p","default_branch":null,"web_url":"u","archived":false})"},
      {R"({"path_with_namespace":"g/p"})", "error: missing field `web_url`"},
  };
  expect_type_cases("GitlabProject", kMarks, project);
  // After six elements `draft` and `sha` are passed over, and the error gives 8, the index of
  // `web_url`. The status is spelled `canceled` with one l, so `cancelled` is refused. `iid`
  // covers the whole u64 range: its largest value is kept and -1 is refused.
  const MessageCase merge_request[] = {
      {R"({"project":"g/p","iid":18446744073709551615,"title":"t","author":"a","source_branch":"s",)"
       R"("target_branch":"main","web_url":"u","created_at":"$T","updated_at":"$T"})",
       R"({"project":"g/p","iid":18446744073709551615,"title":"t","author":"a","source_branch":"s",)"
       R"("target_branch":"main","draft":false,"sha":null,"web_url":"u","pipeline_status":"none",)"
       R"("created_at":"$T","updated_at":"$T"})"},
      {R"({"project":"g/p","iid":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"(["g/p",1,"t","a","s","main"])",
       "error: invalid length 8, expected struct GitlabMergeRequest with 12 elements"},
      {R"({"project":"g/p","iid":1,"title":"t","author":"a","source_branch":"s","target_branch":"main",)"
       R"("web_url":"u","created_at":"$T","updated_at":"$T","pipeline_status":"cancelled"})",
       "error: unknown variant `cancelled`, expected one of `none`, `pending`, `running`, "
       "`success`, "
       "`failed`, `canceled`, `skipped`"},
  };
  expect_type_cases("GitlabMergeRequest", kMarks, merge_request);
  // Only the account and its sign-in are required, unlike the GitHub snapshot, which also insists
  // on its first two lists. An absent `projects` becomes an empty list, but null is still an
  // error.
  const MessageCase snapshot[] = {
      {R"(["$A",[false]])",
       R"({"account_id":"$A","auth":{"token_set":false,"username":null},"projects":[],)"
       R"("open_merge_requests":[],"fetched_at":null,"last_error":null})"},
      {R"({"account_id":"$A","auth":{"token_set":false},"projects":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("GitlabSnapshot", kMarks, snapshot);
}

}  // namespace
}  // namespace korvel::testing
