// Tasks, scheduled sends, teams, change history and time records written into JSON values.

#include <string_view>
#include <utility>

#include "protocol/agent_conversation.h"
#include "protocol/agents.h"
#include "protocol/task_records.h"
#include "protocol/team_records.h"
#include "protocol/time_tracking.h"
#include "tests/protocol/type_table.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// Marks shorten the JSON texts below. $K, $W, $V, $X and $Y hold other marks and stand above $U
// and $T, the marks they use, so a replacement in table order leaves none behind. $W to $Y are cut
// where a case puts its own keys: "executor" sorts after "env", "last_exit_code" after "id",
// "schedule" after "run_as_user". A new task key has to go into the piece that covers its place in
// byte order.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$K",
     R"("id":"$U","project_id":null,"working_dir":"/w","status":"pending","created_at":"$T","last_run_at":null,"next_run_at":null,"session_id":null)"},
    // What such a task writes besides its executor, schedule and exit code, in byte order.
    {"$W", R"("created_at":"$T","env":{})"},
    {"$V", R"("failover_nodes":[],"id":"$U")"},
    {"$X",
     R"("last_run_at":null,"max_retries":0,"name":null,"next_run_at":null,"node_id":null,"notify_on_failure":false,"notify_on_success":false,"owner_epoch":0,"pause":null,"project_id":null,"retry_delay_seconds":0,"run_as_user":null)"},
    {"$Y", R"("session_id":null,"status":"pending","timeout_seconds":null,"working_dir":"/w")"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// An optional field of a task that is absent or null is written as null, with "resolved_run_as" as
// the exception: it appears in the output when the input has it and is left out otherwise.
TEST(WorkValueWriters, TasksWriteNullsAndFlattenTheAgentSpec) {
  // Each case pairs the JSON that is read with the JSON its value must write. The input keys stand
  // in a free order, while the output is in byte order at every level, so "user","source" comes
  // back as "source","user". The cron case spells out the middle keys instead of using $X, because
  // its pause is an object and "resolved_run_as" falls between "project_id" and
  // "retry_delay_seconds". A pause given without "until" gains it as null.
  const MessageCase cases[] = {
      // A one-shot shell task with nothing optional: 23 keys, no "resolved_run_as".
      {R"({$K,"name":null,"executor":{"kind":"shell","command_line":"make"},"schedule":{"type":"one_shot"}})",
       R"({$W,"executor":{"command_line":"make","kind":"shell"},$V,"last_exit_code":null,$X,"schedule":{"type":"one_shot"},$Y})"},
      // The agent executor's settings stand beside its tag in one object; the exit code keeps its
      // sign.
      {R"({$K,"name":null,"executor":{"kind":"agent","provider":"claude","prompt":"p"},"schedule":{"type":"interval","seconds":3600},"last_exit_code":-1})",
       R"({$W,"executor":{"continue_agent":false,"effort":null,"kind":"agent","model":null,"prompt":"p","provider":"claude"},$V,"last_exit_code":-1,$X,"schedule":{"seconds":3600,"type":"interval"},$Y})"},
      {R"({$K,"name":null,"executor":{"kind":"shell","command_line":"make"},"schedule":{"type":"cron","expression":"*/5 * * * *"},"pause":{"paused_at":"$T"},"resolved_run_as":{"user":null,"source":"node_default"}})",
       R"({$W,"executor":{"command_line":"make","kind":"shell"},$V,"last_exit_code":null,"last_run_at":null,"max_retries":0,"name":null,"next_run_at":null,"node_id":null,"notify_on_failure":false,"notify_on_success":false,"owner_epoch":0,"pause":{"paused_at":"$T","until":null},"project_id":null,)"
       R"("resolved_run_as":{"source":"node_default","user":null},"retry_delay_seconds":0,"run_as_user":null,"schedule":{"expression":"*/5 * * * *","type":"cron"},$Y})"},
  };
  expect_value_writes<Task>(kMarks, cases);
  // A run writes its four unset fields as null, so a running task still shows "finished_at" and
  // "exit_code". There is no default to fill in here: the nine keys read are the nine written,
  // sorted.
  const MessageCase runs[] = {
      {R"({"id":"$U","task_id":"$U","session_id":null,"attempt":1,"status":"running","started_at":"$T","finished_at":null,"exit_code":null,"output":null})",
       R"({"attempt":1,"exit_code":null,"finished_at":null,"id":"$U","output":null,"session_id":null,"started_at":"$T","status":"running","task_id":"$U"})"},
  };
  expect_value_writes<TaskRun>(kMarks, runs);
}

// Three fields vanish when absent, "expires_at", "fire_at" and "error", whereas an absent
// "delay_seconds" is written as 0.
TEST(WorkValueWriters, ScheduledSendsLeaveOutAbsentTimesAndErrors) {
  // The first target is read under its "chat" and "chat_id" names and written as "agent" and
  // "agent_id", so the older spelling is accepted but does not survive a round trip. The second
  // case sets each optional field and uses 4294967295, the largest unsigned 32-bit number, which
  // would come out as -1 if the writer passed it through a signed 32-bit integer.
  const MessageCase cases[] = {
      {R"({"id":"$U","target":{"kind":"chat","chat_id":"$U"},"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"press_enter":true,"wait_idle":false,"state":"pending","created_at":"$T","updated_at":"$T"})",
       R"({"created_at":"$T","delay_seconds":0,"id":"$U","press_enter":true,"state":"pending","target":{"agent_id":"$U","kind":"agent"},"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"updated_at":"$T","wait_idle":false})"},
      {R"({"id":"$U","target":{"kind":"session","session_id":"$U"},"text":"t","trigger":{"kind":"usage_reset","window":"weekly","resets_at":"$T"},"delay_seconds":4294967295,"expires_at":"$T","press_enter":false,"wait_idle":true,"state":"missed","fire_at":"$T","error":"e","created_at":"$T","updated_at":"$T"})",
       R"({"created_at":"$T","delay_seconds":4294967295,"error":"e","expires_at":"$T","fire_at":"$T","id":"$U","press_enter":false,"state":"missed","target":{"kind":"session","session_id":"$U"},"text":"t","trigger":{"kind":"usage_reset","resets_at":"$T","window":"weekly"},"updated_at":"$T","wait_idle":true})"},
  };
  expect_value_writes<ScheduledSend>(kMarks, cases);
}

TEST(WorkValueWriters, TeamMembersWriteTheirAgentTaggedByKind) {
  // Absent and empty arguments stay distinct: the custom agent without "args" writes null, the
  // llama agent with [] writes []. An absent "permission_mode" becomes "bypass", and the nested
  // result and usage fill their own missing fields with null. The 255 in "context_pct" is the top
  // of an unsigned byte and is kept as it is, not limited to 100.
  const MessageCase cases[] = {
      {R"({"session_id":"$U","is_leader":false,"agent":{"kind":"custom","command":"c"},"state":"exited"})",
       R"({"agent":{"args":null,"command":"c","kind":"custom"},"branch":null,"is_leader":false,"last_activity":null,"model":null,"name":null,"permission_mode":"bypass","result":null,"role":null,"session_id":"$U","started_at":null,"state":"exited","usage":null,"working_dir":null})"},
      {R"({"session_id":"$U","is_leader":true,"agent":{"kind":"llama","args":[]},"state":"unknown","result":{"reported_at":"$T","reported_via":"stop_hook_fallback"},"usage":{"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4,"context_pct":255}})",
       R"({"agent":{"args":[],"kind":"llama","model":null},"branch":null,"is_leader":true,"last_activity":null,"model":null,"name":null,"permission_mode":"bypass",)"
       R"("result":{"reported_at":"$T","reported_via":"stop_hook_fallback","result":null,"success":null},"role":null,"session_id":"$U","started_at":null,"state":"unknown",)"
       R"("usage":{"context_pct":255,"context_tokens":1,"context_window":null,"context_window_source":null,"total_input_tokens":2,"total_output_tokens":3,"turns":4},"working_dir":null})"},
  };
  expect_value_writes<TeamMember>(kMarks, cases);
}

TEST(WorkValueWriters, ChangeHistoryWritesItsTimeAsAnInteger) {
  // The time of -1 must stay a negative integer rather than become a date text or wrap to a large
  // unsigned number. "after" is a string that happens to contain JSON: it is written back as that
  // string, inner space included, and is not turned into an object.
  const MessageCase cases[] = {
      {R"({"entry":{"id":"$U","node_id":null,"at":-1,"kind":"ssh_connection","action":"pre_update","target_id":"i","target_name":"n","actor":"a","summary":"s","restorable":true},"before":null,"after":"{\"a\": 1}"})",
       R"({"after":"{\"a\": 1}","before":null,"entry":{"action":"pre_update","actor":"a","at":-1,"id":"$U","kind":"ssh_connection","node_id":null,"restorable":true,"summary":"s","target_id":"i","target_name":"n"}})"},
  };
  expect_value_writes<ChangeEntryDetail>(kMarks, cases);
}

TEST(WorkValueWriters, TimeRecordsLeaveOutWhatIsAbsentOrEmpty) {
  // The smallest entry gains "description" as an empty string and "removed" as false, but has no
  // "end", "tags", "owner", "links" or "source". In the full entry the object keys are sorted
  // while the tags keep their given order, "b" before "a". The link's id stays the string "7" and
  // the source's id the number 9.
  const MessageCase entries[] = {
      {R"({"id":"$U","start":"$T","created_at":"$T","updated_at":"$T"})",
       R"({"created_at":"$T","description":"","id":"$U","removed":false,"start":"$T","updated_at":"$T"})"},
      {R"({"id":"$U","start":"$T","end":"$T","tags":["b","a"],"owner":{"team_shared":true},"links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":"7"}],"source":{"kind":"toggl","id":9},"created_at":"$T","updated_at":"$T"})",
       R"({"created_at":"$T","description":"","end":"$T","id":"$U","links":[{"connector_id":"c","id":"7","kind":"connector","plugin_id":"p"}],"owner":{"team_shared":true},"removed":false,"source":{"id":9,"kind":"toggl"},"start":"$T","tags":["b","a"],"updated_at":"$T"})"},
  };
  expect_value_writes<TimeEntry>(kMarks, entries);
  // Unlike its JSON text, the value of a connector leaves out an empty node list.
  const MessageCase connectors[] = {
      {R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false,"node_ids":[]})",
       R"({"connector_id":"c","name":"n","plugin_id":"p","pull":false,"search":true})"},
      {R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false,"node_ids":["$U"]})",
       R"({"connector_id":"c","name":"n","node_ids":["$U"],"plugin_id":"p","pull":false,"search":true})"},
  };
  expect_value_writes<TimeConnectorInfo>(kMarks, connectors);
  // The JSON text of the same type differs in two ways: an absent node list is written as [], and
  // the keys follow the order of the record, "plugin_id" first, instead of byte order.
  const MessageCase text[] = {
      {R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false})",
       R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false,"node_ids":[]})"},
  };
  // This check goes through the type's name and compares JSON text, where the checks above take
  // the type itself and compare what its value writer gives. Both are needed, since the two
  // writers disagree on the empty list.
  expect_type_cases("TimeConnectorInfo", kMarks, text);
}

}  // namespace
}  // namespace korvel::testing
