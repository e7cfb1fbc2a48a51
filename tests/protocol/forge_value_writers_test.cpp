// GitHub, GitLab, Azure DevOps and git records written into JSON values: absent values null,
// empty lists [], and the few keys left out.

#include <string_view>
#include <utility>

#include "protocol/azure_devops.h"
#include "protocol/cluster_records.h"
#include "protocol/git_records.h"
#include "protocol/github.h"
#include "protocol/gitlab.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// Both marks are expanded in inputs and expected texts alike, so one id can fill "id" and
// "host_node_id" at once.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Values hold their keys in sorted order, not in declaration order, so the expected texts here are
// alphabetical at each level. The record type is a template argument instead of a name in text.
TEST(ForgeValueWriters, GithubAccountsAndSignIns) {
  // The first case fixes the defaults: merging by squash, an organization as owner, a poll each 60
  // seconds. The second leaves out "purpose" and gets "browse". Changing one of these defaults
  // changes how stored accounts without the key are read.
  const MessageCase accounts[] = {
      // Twelve keys; the company's run-as user only when there is one.
      {R"({"id":"$U","name":"n","host_node_id":"$U","purpose":"both"})",
       R"({"company_repo":null,"hidden":[],"host_node_id":"$U","id":"$U","merge_method":"squash","name":"n","org":null,"owner_kind":"organization","pinned":[],"poll_interval_secs":60,"purpose":"both","standby_node_ids":[]})"},
      {R"({"id":"$U","name":"n","host_node_id":"$U","company_run_as":"svc","merge_method":"rebase"})",
       R"({"company_repo":null,"company_run_as":"svc","hidden":[],"host_node_id":"$U","id":"$U","merge_method":"rebase","name":"n","org":null,"owner_kind":"organization","pinned":[],"poll_interval_secs":60,"purpose":"browse","standby_node_ids":[]})"},
  };
  expect_value_writes<GithubAccountConfig>(kMarks, accounts);
  // An absent app is a single null, but a present one is written in full, with nulls for its own
  // missing parts.
  const MessageCase auth[] = {
      {R"({"token_set":true,"source":"pasted"})",
       R"({"app":null,"login":null,"source":"pasted","token_set":true})"},
      {R"({"token_set":false,"app":{"app_id":1,"slug":"s","owner":"o"}})",
       R"({"app":{"app_id":1,"installation_id":null,"owner":"o","owner_id":null,"repositories":null,"slug":"s","verified_at":null},"login":null,"source":null,"token_set":false})"},
  };
  expect_value_writes<GithubAuth>(kMarks, auth);
  // The count is the largest unsigned 64-bit number. A value that kept it as a double or a signed
  // integer could not give these digits back.
  const MessageCase files[] = {
      {R"({"filename":"f","status":"added","additions":18446744073709551615,"deletions":0})",
       R"({"additions":18446744073709551615,"deletions":0,"filename":"f","patch":null,"previous_filename":null,"status":"added"})"},
  };
  expect_value_writes<GithubPrFile>(kMarks, files);
  // "draft" stays false for a "draft_issue": the flag is its own field and is not derived from the
  // kind.
  const MessageCase items[] = {
      {R"({"id":"i","kind":"draft_issue","title":"t"})",
       R"({"assignees":[],"draft":false,"id":"i","kind":"draft_issue","labels":[],"number":null,"repo":null,"state":null,"status":null,"title":"t","url":null})"},
  };
  expect_value_writes<GithubProjectItem>(kMarks, items);
}

TEST(ForgeValueWriters, AzureDevopsRecords) {
  // Sorting applies to keys and not to list elements: "user_ids" keeps "b" before "a".
  const MessageCase auth[] = {
      {R"({"token_set":false})",
       R"({"display_name":null,"source":null,"token_set":false,"unique_name":null,"user_ids":[]})"},
      {R"({"token_set":true,"source":"az_cli","user_ids":["b","a"]})",
       R"({"display_name":null,"source":"az_cli","token_set":true,"unique_name":null,"user_ids":["b","a"]})"},
  };
  expect_value_writes<AzureDevopsAuth>(kMarks, auth);
  // The remaining work is a fraction, 2.5, while the priority beside it is written as the integer
  // 2. An item without a parent has null for both the parent's id and its title.
  const MessageCase items[] = {
      {R"({"org":"o","project":"p","id":1,"title":"t","work_item_type":"Bug","state":"New","priority":2,"remaining_work":2.5,"created_at":"$T","changed_at":"$T","web_url":"u"})",
       R"({"assigned_to":null,"changed_at":"$T","created_at":"$T","id":1,"iteration_path":null,"org":"o","parent_id":null,"parent_title":null,"priority":2,"project":"p","remaining_work":2.5,"state":"New","tags":[],"title":"t","web_url":"u","work_item_type":"Bug"})"},
  };
  expect_value_writes<AzureDevopsWorkItem>(kMarks, items);
  // Both flags were left out of the input and come back as false, not null; the absent unique name
  // does become null.
  const MessageCase reviewers[] = {
      {R"({"id":"i","display_name":"d","vote":"waiting_for_author"})",
       R"({"display_name":"d","id":"i","is_container":false,"is_required":false,"unique_name":null,"vote":"waiting_for_author"})"},
  };
  expect_value_writes<AzureDevopsReviewer>(kMarks, reviewers);
}

TEST(ForgeValueWriters, GitlabRecordsAndWatchTokens) {
  // The nested sign-in follows the same rules as one standing alone, so its missing user name is
  // null inside the snapshot.
  const MessageCase snapshots[] = {
      {R"({"account_id":"$U","auth":{"token_set":false},"last_error":"e"})",
       R"({"account_id":"$U","auth":{"token_set":false,"username":null},"fetched_at":null,"last_error":"e","open_merge_requests":[],"projects":[]})"},
  };
  expect_value_writes<GitlabSnapshot>(kMarks, snapshots);
  // A request without a commit hash writes "sha" as null, and "draft" falls back to false.
  const MessageCase requests[] = {
      {R"({"project":"p","iid":1,"title":"t","author":"a","source_branch":"s","target_branch":"m","web_url":"u","pipeline_status":"canceled","created_at":"$T","updated_at":"$T"})",
       R"({"author":"a","created_at":"$T","draft":false,"iid":1,"pipeline_status":"canceled","project":"p","sha":null,"source_branch":"s","target_branch":"m","title":"t","updated_at":"$T","web_url":"u"})"},
  };
  expect_value_writes<GitlabMergeRequest>(kMarks, requests);
  // The defaults differ from those of a GitHub account: the poll comes each 120 seconds instead of
  // 60, and squashing is a boolean, true here, instead of a named merge method. A missing base
  // address becomes that of the public GitLab service.
  const MessageCase accounts[] = {
      {R"({"id":"$U","name":"n","host_node_id":"$U"})",
       R"({"base_url":"https://gitlab.com","group":null,"hidden":[],"host_node_id":"$U","id":"$U","merge_squash":true,"name":"n","pinned":[],"poll_interval_secs":120,"purpose":"browse","standby_node_ids":[]})"},
  };
  expect_value_writes<GitlabAccountConfig>(kMarks, accounts);
  // The three times that may be missing are all null; an empty scope list is kept as [].
  const MessageCase tokens[] = {
      {R"({"id":"i","label":"l","scopes":[],"created_at":"$T"})",
       R"({"created_at":"$T","expires_at":null,"id":"i","label":"l","last_used_at":null,"revoked_at":null,"scopes":[]})"},
  };
  expect_value_writes<WatchTokenInfo>(kMarks, tokens);
}

TEST(ForgeValueWriters, GitRefLabelsNameTheirKind) {
  // "kind" is written before "name" here because of the sorting; the text form of the same label
  // has the name first.
  const MessageCase cases[] = {
      {R"({"name":"v1","kind":"tag"})", R"({"kind":"tag","name":"v1"})"},
      {R"({"name":"origin/main","kind":"remote"})", R"({"kind":"remote","name":"origin/main"})"},
  };
  expect_value_writes<GitRefLabel>(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
