// Time projects, connectors and imported entries' sources; task pauses, run-as accounts and
// replicas; a team member's token usage: what an absent key defaults and a null refuses.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$I" an id, "$T" a time; "$TASK" the smallest task and "$TASKOUT" it written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$TASKOUT",
     R"({"id":"$I","project_id":null,"node_id":null,"name":null,"executor":{"kind":"shell",)"
     R"("command_line":"x"},"working_dir":"/w","schedule":{"type":"one_shot"},"status":"pending",)"
     R"("created_at":"$T","last_run_at":null,"next_run_at":null,"session_id":null,)"
     R"("last_exit_code":null,"env":{},"timeout_seconds":null,"max_retries":0,)"
     R"("retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":false,"pause":null,)"
     R"("run_as_user":null,"failover_nodes":[],"owner_epoch":0})"},
    {"$TASK", R"({"id":"$I","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
              R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"$T"})"},
    {"$I", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// A row's second text is either the value written again or "error: " and the refusal. An absent
// key and a null are separate cases: `client` may be null and is then left out on writing, while
// `archived` may be absent, which gives false, but not null.
TEST(TimeRecords, ProjectsConnectorsAndSources) {
  // The second row lacks `updated_at` as well, yet the error names `color`, the earlier field. The
  // third lacks both times, but its null is refused while the keys are still being read, before
  // absent ones are looked for.
  const MessageCase project[] = {
      {R"({"id":"$I","name":"n","color":"#4f46e5","client":null,"created_at":"$T","updated_at":"$T"})",
       R"({"id":"$I","name":"n","color":"#4f46e5","archived":false,"removed":false,)"
       R"("created_at":"$T","updated_at":"$T"})"},
      {R"({"id":"$I","name":"n","created_at":"$T"})", "error: missing field `color`"},
      {R"({"id":"$I","name":"n","color":"c","archived":null})",
       "error: invalid type: null, expected a boolean"},
  };
  expect_type_cases("TimeProject", kMarks, project);
  // The five array elements fill the fields in order. `node_ids` lies past them and comes out as
  // an empty list, which a null cannot stand for.
  const MessageCase connector[] = {
      {R"(["p","c","n",true,false])",
       R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false,"node_ids":[]})"},
      {R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":true,"node_ids":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"plugin_id":"p","connector_id":"c","name":"n","search":true})",
       "error: missing field `pull`"},
  };
  expect_type_cases("TimeConnectorInfo", kMarks, connector);
  // `kind` is taken by name or by index: 0 is `toggl`, the one variant, so 1 is out of range. In
  // array form the first element is the tag and is not counted, so `["toggl"]` has length 0 and
  // lacks its `id`.
  const MessageCase source[] = {
      {R"({"kind":"toggl","id":7})", R"({"kind":"toggl","id":7})"},
      {R"({"kind":0,"id":7})", R"({"kind":"toggl","id":7})"},
      {R"({"kind":1,"id":7})",
       "error: invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {R"({"kind":"azure_devops","id":7})",
       "error: unknown variant `azure_devops`, expected `toggl`"},
      {R"(["toggl"])",
       "error: invalid length 0, expected struct variant TimeSource::Toggl with 1 element"},
  };
  expect_type_cases("TimeSource", kMarks, source);
}

TEST(TaskRecords, PausesRunAsAndReplicas) {
  // A null `until` is written as null, not dropped. The array form has no default for it: one
  // element of two is refused.
  const MessageCase pause[] = {
      {R"({"paused_at":"$T","until":null})", R"({"paused_at":"$T","until":null})"},
      {R"({"until":"$T"})", "error: missing field `paused_at`"},
      {R"(["$T"])", "error: invalid length 1, expected struct TaskPause with 2 elements"},
  };
  expect_type_cases("TaskPause", kMarks, pause);
  // An absent `user` reads as null, but `source` is required in both forms: `[null]` supplies the
  // user alone and stops at length 1.
  const MessageCase run_as[] = {
      {R"({"source":"node_default"})", R"({"user":null,"source":"node_default"})"},
      {R"({"user":"u"})", "error: missing field `source`"},
      {R"([null])", "error: invalid length 1, expected struct ResolvedRunAs with 2 elements"},
  };
  expect_type_cases("ResolvedRunAs", kMarks, run_as);
  const MessageCase replica[] = {
      {R"({"task":$TASK})", R"({"task":$TASKOUT,"runs":[],"deleted":false})"},
      {R"([$TASK])", R"({"task":$TASKOUT,"runs":[],"deleted":false})"},
      {R"({"task":$TASK,"runs":null})", "error: invalid type: null, expected a sequence"},
      {R"({"task":$TASK,"runs":[{"id":"$I","task_id":"$I","attempt":1,"status":"skipped"}]})",
       "error: unknown variant `skipped`, expected one of `running`, `completed`, `failed`, "
       "`timed_out`, `cancelled`, `interrupted`"},
  };
  expect_type_cases("TaskReplica", kMarks, replica);
}

TEST(TeamRecords, MemberUsage) {
  // 256 and 4294967296 are one past the largest u8 and u32. Those rows also lack the token totals,
  // but a bad value is reported as soon as it is read, so `{}` is the row that gets as far as the
  // check for missing keys.
  const MessageCase cases[] = {
      {R"({"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4})",
       R"({"context_tokens":1,"context_window":null,"context_window_source":null,"context_pct":null,)"
       R"("total_input_tokens":2,"total_output_tokens":3,"turns":4})"},
      {R"({"context_tokens":1,"context_pct":256})",
       "error: invalid value: integer `256`, expected u8"},
      {R"({"context_tokens":1,"context_window":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"context_tokens":1,"context_window_source":"guessed"})",
       "error: unknown variant `guessed`, expected `reported` or `assumed`"},
      {"{}", "error: missing field `context_tokens`"},
  };
  expect_type_cases("MemberUsage", kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
