// GitHub requests and node messages: the optional fields that are written as null, the fields
// that may be missing and those that may not, the array forms, and the action enums.
#include "protocol/github.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" an account id, "$N" a node id.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

// Tokens, keys and the app manifest's one-time code go to the node but never into a log.
TEST(GithubMessages, ForgeCredentialsNeverShownInDiagnostics) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"set_github_token","account_id":"$A","token":"ghp_1","source":"pasted"})",
       "ghp_1"},
      {R"({"type":"set_github_app","account_id":"$A","app_id":7,"private_key":"-----BEGIN"})",
       "-----BEGIN"},
      {R"({"type":"create_github_app_from_manifest","account_id":"$A","code":"c0de"})", "c0de"},
      {R"({"type":"set_gitlab_token","account_id":"$A","token":"glpat-1"})", "glpat-1"},
      {R"({"type":"set_azure_devops_token","account_id":"$A","token":"pat-1"})", "pat-1"},
  };
  for (const auto& [request, secret] : cases) {
    auto m = read_client_message(expand_marks(std::string(request), kMarks));
    ASSERT_TRUE(m) << request;
    const std::string text = diagnostic_text(*m);
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
  }
}

TEST(GithubMessages, RequestsWriteEveryFieldAndAbsentOnesAsNull) {
  const MessageCase cases[] = {
      {R"({"type":"list_github_accounts"})", R"({"type":"list_github_accounts"})"},
      {R"({"type":"import_github_token_from_gh","account_id":"$A"})",
       R"({"type":"import_github_token_from_gh","account_id":"$A","run_as_user":null})"},
      {R"({"type":"github_project_item_move","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","field_id":"F"})",
       R"({"type":"github_project_item_move","account_id":"$A","project_id":"P","item_id":"I",)"
       R"("field_id":"F","option_id":null,"request_id":"r"})"},
      {R"({"type":"create_pull_worktree","project_id":"$N","number":7})",
       R"({"type":"create_pull_worktree","project_id":"$N","number":7,"source_branch":null})"},
      {R"({"type":"set_github_token","account_id":"$A","token":"t","source":"korvel_account"})",
       R"({"type":"set_github_token","account_id":"$A","token":"t","source":"korvel_account"})"},
      // An account saved with only its three required keys carries every default; only
      // "company_run_as" is left out when absent.
      {R"({"type":"save_github_account","account":{"id":"$A","name":"n","host_node_id":"$N"}})",
       R"({"type":"save_github_account","account":{"id":"$A","name":"n","host_node_id":"$N",)"
       R"("standby_node_ids":[],"poll_interval_secs":60,"merge_method":"squash","pinned":[],)"
       R"("hidden":[],"purpose":"browse","org":null,"owner_kind":"organization","company_repo":null}})"},
      // The action enums are objects tagged by "kind"; a merge without a method and an approval
      // without a note write null.
      {R"({"type":"github_pull_action","account_id":"$A","repo":"o/r","number":1,"request_id":"q",)"
       R"("action":{"kind":"merge"}})",
       R"({"type":"github_pull_action","account_id":"$A","repo":"o/r","number":1,)"
       R"("action":{"kind":"merge","method":null},"request_id":"q"})"},
      {R"({"type":"github_pull_action","account_id":"$A","repo":"o/r","number":1,"request_id":"q",)"
       R"("action":["approve"]})",
       R"({"type":"github_pull_action","account_id":"$A","repo":"o/r","number":1,)"
       R"("action":{"kind":"approve","body":null},"request_id":"q"})"},
      {R"({"type":"github_issue_action","account_id":"$A","repo":"o/r","number":1,"request_id":"q",)"
       R"("action":{"kind":"close","body":"ignored"}})",
       R"({"type":"github_issue_action","account_id":"$A","repo":"o/r","number":1,)"
       R"("action":{"kind":"close"},"request_id":"q"})"},
      {R"({"type":"github_run_action","account_id":"$A","repo":"o/r","run_id":9,"request_id":"q",)"
       R"("action":{"kind":"rerun_failed"}})",
       R"({"type":"github_run_action","account_id":"$A","repo":"o/r","run_id":9,)"
       R"("action":{"kind":"rerun_failed"},"request_id":"q"})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

TEST(GithubMessages, ActionsReadByTheirVariantRules) {
  const MessageCase pull[] = {
      {R"({"kind":"approve","body":null})", R"({"kind":"approve","body":null})"},
      {R"({"kind":"merge","method":"squash"})", R"({"kind":"merge","method":"squash"})"},
      {R"(["merge"])", R"({"kind":"merge","method":null})"},
      {R"({"kind":"comment","body":""})", R"({"kind":"comment","body":""})"},
      {R"({"kind":"request_changes"})", "error: missing field `body`"},
      {R"({"kind":"request_changes","body":null})", "error: invalid type: null, expected a string"},
      {R"({"kind":"merge","method":"fast"})",
       "error: unknown variant `fast`, expected one of `merge`, `squash`, `rebase`"},
      {R"(["comment"])",
       "error: invalid length 0, expected struct variant GithubPullAction::Comment with 1 element"},
      {R"({"kind":"assign_me"})",
       "error: unknown variant `assign_me`, expected one of `approve`, `request_changes`, "
       "`comment`, `merge`, `close`, `reopen`, `mark_ready`, `rerun_failed_checks`"},
  };
  expect_type_cases("GithubPullAction", kMarks, pull);
  const MessageCase issue[] = {
      {R"({"kind":"approve"})",
       "error: unknown variant `approve`, expected one of `comment`, `close`, `reopen`, "
       "`assign_me`"},
      {R"("close")",
       R"(error: invalid type: string "close", expected internally tagged enum GithubIssueAction)"},
  };
  expect_type_cases("GithubIssueAction", kMarks, issue);
}

TEST(GithubMessages, ProjectBoardRepliesAndErrors) {
  const MessageCase cases[] = {
      // "missing_scope" may be missing or null; "ok" may not.
      {R"({"type":"github_project_item_moved","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","ok":true,"message":"m"})",
       R"({"type":"github_project_item_moved","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","ok":true,"message":"m","missing_scope":null})"},
      {R"({"type":"github_project_item_moved","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","message":"m","missing_scope":null})",
       "error: missing field `ok`"},
      {R"(["github_project_item_moved","r","$A","P","I",false,"no","project"])",
       R"({"type":"github_project_item_moved","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","ok":false,"message":"no","missing_scope":"project"})"},
      {R"(["github_project_item_moved","r","$A","P","I",false,"no"])",
       R"({"type":"github_project_item_moved","request_id":"r","account_id":"$A","project_id":"P",)"
       R"("item_id":"I","ok":false,"message":"no","missing_scope":null})"},
      {R"({"type":"github_project_error","message":"m","account_id":"$A"})",
       R"({"type":"github_project_error","account_id":"$A","project_id":null,"message":"m","missing_scope":null})"},
      {R"(["github_project_error","$A"])",
       "error: invalid length 2, expected struct variant ServerMessage::GithubProjectError with 4 "
       "elements"},
      {R"({"type":"github_error","message":"m"})",
       R"({"type":"github_error","account_id":null,"request_id":null,"message":"m"})"},
      {R"({"type":"github_error","account_id":null})", "error: missing field `message`"},
      {R"(["github_error"])",
       "error: invalid length 2, expected struct variant ServerMessage::GithubError with 3 "
       "elements"},
      {R"({"type":"github_projects","account_id":"$A","projects":[]})",
       "error: missing field `truncated`"},
      {R"({"type":"github_projects","account_id":"$A","projects":[],"truncated":0})",
       "error: invalid type: integer `0`, expected a boolean"},
      {R"({"type":"github_projects","account_id":"$A","account_id":"$A","projects":[],"truncated":true})",
       "error: duplicate field `account_id`"},
      {R"({"type":"github_projects","account_id":"$A","x":[1],"truncated":true,"projects":[)"
       R"({"id":"PVT_1","owner":"o","number":3,"title":"t","url":"u"}]})",
       R"({"type":"github_projects","account_id":"$A","projects":[)"
       R"({"id":"PVT_1","owner":"o","number":3,"title":"t","closed":false,"url":"u"}],"truncated":true})"},
      {R"({"type":"project_repos","node_id":"$N","projects":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"project_repos","node_id":"$N","projects":[{"project_id":"$A","host":"azure_devops","repo":"o/p/r"}]})",
       R"({"type":"project_repos","node_id":"$N","projects":[{"project_id":"$A","host":"azure_devops","repo":"o/p/r"}]})"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(GithubMessages, AccountSnapshotDetailAndResultMessages) {
  const MessageCase cases[] = {
      {R"({"type":"github_accounts","accounts":[]})",
       R"({"type":"github_accounts","accounts":[]})"},
      {R"({"type":"github_accounts"})", "error: missing field `accounts`"},
      {R"({"type":"github_accounts","accounts":null})",
       "error: invalid type: null, expected a sequence"},
      {R"(["github_snapshot",["$A",[true],[],[]]])",
       R"({"type":"github_snapshot","snapshot":{"account_id":"$A",)"
       R"("auth":{"token_set":true,"login":null,"app":null,"source":null},"repos":[],"pulls":[],)"
       R"("issues":[],"runs":[],"fetched_at":null,"rate":null,"last_error":null,"fast":false}})"},
      {R"(["github_snapshot"])",
       "error: invalid length 0, expected struct variant ServerMessage::GithubSnapshot with 1 "
       "element"},
      {R"({"type":"github_pull_detail"})", "error: missing field `detail`"},
      {R"(["github_token_saved","$A"])",
       "error: invalid length 1, expected struct variant ServerMessage::GithubTokenSaved with 2 "
       "elements"},
      {R"({"type":"github_token_saved","account_id":"$A","auth":{"token_set":true,"source":"gh_cli","login":"me"}})",
       R"({"type":"github_token_saved","account_id":"$A","auth":{"token_set":true,"login":"me","app":null,"source":"gh_cli"}})"},
      {R"({"type":"github_repo_issues","account_id":"$A","repo":"o/r","issues":[]})",
       "error: missing field `truncated`"},
      {R"({"type":"github_check_log","account_id":"$A","repo":"o/r","check_run_id":1,"log":"","truncated":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"github_action_result","request_id":"q","account_id":"$A","repo":"o/r",)"
       R"("number":18446744073709551615,"ok":false,"message":"m"})",
       R"({"type":"github_action_result","request_id":"q","account_id":"$A","repo":"o/r",)"
       R"("number":18446744073709551615,"ok":false,"message":"m"})"},
      {R"({"type":"github_action_result","request_id":"q","account_id":"$A","repo":"o/r",)"
       R"("number":-1,"ok":false,"message":"m"})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"github_action_result","request_id":"q","account_id":"$A","repo":"o/r",)"
       R"("number":"12","ok":false,"message":"m"})",
       R"(error: invalid type: string "12", expected u64)"},
      {R"(["github_action_result","q","$A","o/r",true,12,"m"])",
       "error: invalid type: boolean `true`, expected u64"},
      // A key that differs from "repo" only in letter case is another key.
      {R"({"type":"github_check_log","account_id":"$A","Repo":"o/r","check_run_id":1,"log":"","truncated":true})",
       "error: missing field `repo`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
