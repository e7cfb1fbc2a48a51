// The written form of the forge actions and records that the family tests leave aside: actions
// tagged first with nothing left out, and the Azure DevOps states, policies and build details.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A": an id; "$T": a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// A key that names no field, such as "x", is dropped without an error. Each row carries its own
// type name, so one table can cover several actions.
TEST(ForgeWriters, ActionsWriteTheTagFirstAndEveryKey) {
  // Absence has two results within "complete": the strategy and the branch choice become null, as
  // no choice was made, while "transition_work_items" becomes false. "enabled" has no such
  // fallback, so leaving it out of "set_auto_complete" is an error. The thread id is at the top of
  // the unsigned 64-bit range.
  const TypedCase cases[] = {
      {"GithubRunAction", R"({"kind":"rerun_failed","x":1})", R"({"kind":"rerun_failed"})"},
      {"GithubPullAction", R"({"kind":"merge"})", R"({"kind":"merge","method":null})"},
      {"GithubPullAction", R"({"body":null,"kind":"approve"})",
       R"({"kind":"approve","body":null})"},
      {"AzureDevopsBuildAction", R"({"kind":"rerun","x":1})", R"({"kind":"rerun"})"},
      {"AzureDevopsBuildAction", R"({"kind":"retry"})",
       "error: unknown variant `retry`, expected one of `retry_failed`, `rerun`, `cancel`"},
      {"AzureDevopsPullAction", R"({"kind":"complete"})",
       R"({"kind":"complete","strategy":null,"delete_source_branch":null,"transition_work_items":false})"},
      // The same values, in another order.
      {"AzureDevopsPullAction",
       R"({"delete_source_branch":true,"strategy":"rebase_merge","enabled":false,"kind":"set_auto_complete"})",
       R"({"kind":"set_auto_complete","enabled":false,"strategy":"rebase_merge","delete_source_branch":true})"},
      {"AzureDevopsPullAction", R"({"kind":"set_auto_complete"})",
       "error: missing field `enabled`"},
      {"AzureDevopsPullAction", R"({"body":"b","thread_id":18446744073709551615,"kind":"reply"})",
       R"({"kind":"reply","thread_id":18446744073709551615,"body":"b"})"},
  };
  expect_typed_cases(kMarks, cases);
}

TEST(ForgeWriters, AzureDevopsStatesPoliciesAndBuildDetails) {
  // The optional details, such as the color or the build id, are written as null. The last two
  // types are bare names and not objects: they are read from a JSON string and written back as
  // one. "fast_forward" must fail although "no_fast_forward" contains it, because names are
  // compared whole.
  const TypedCase cases[] = {
      {"AzureDevopsWorkItemState", R"({"name":"Active","category":"in_progress"})",
       R"({"name":"Active","category":"in_progress","color":null})"},
      {"AzureDevopsPolicy", R"({"is_blocking":true,"status":"s","name":"n"})",
       R"({"name":"n","status":"s","is_blocking":true,"build_id":null,"web_url":null})"},
      {"AzureDevopsWorkItemChange", R"({"summary":"s","at":"$T"})", R"({"at":"$T","summary":"s"})"},
      {"AzureDevopsComment",
       R"({"comment_type":"text","published_at":"$T","content":"c","author":"a","id":7})",
       R"({"id":7,"author":"a","content":"c","published_at":"$T","comment_type":"text"})"},
      {"AzureDevopsTokenSource", R"("az_cli")", R"("az_cli")"},
      {"AzureDevopsMergeStrategy", R"("fast_forward")",
       "error: unknown variant `fast_forward`, expected one of `no_fast_forward`, `squash`, "
       "`rebase`, `rebase_merge`"},
  };
  expect_typed_cases(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
