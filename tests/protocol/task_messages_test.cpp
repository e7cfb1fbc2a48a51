/*
 * Runs task messages and the records inside them through the protocol's reader and writer, and
 * compares the rewritten JSON or the "error: " text. Requests use read_and_write_client, server
 * messages use read_and_write, and single records go through read_as, which picks the type by its
 * name. Every table is passed to expect_marked together with one shared list of marks that stand
 * for long or repeated text. The order of that list matters: the task and run texts contain id and
 * time marks, and "$R" is also the beginning of "$RUN" and "$ROUT", so the longer marks come
 * first.
 */
#include <string>
#include <string_view>
#include <utility>

#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$TASK" is a task with only its six required keys and "$TOUT" that task written again; "$RUN"
// and "$ROUT" the same for a run; "$K", "$R", "$O" and "$N" are ids; "$AT" is a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$TASK", R"({"id":"$K","executor":{"kind":"shell","command_line":"make"},"working_dir":"/w",)"
              R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"$AT"})"},
    {"$TOUT",
     R"({"id":"$K","project_id":null,"node_id":null,"name":null,)"
     R"("executor":{"kind":"shell","command_line":"make"},"working_dir":"/w",)"
     R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"$AT","last_run_at":null,)"
     R"("next_run_at":null,"session_id":null,"last_exit_code":null,"env":{},"timeout_seconds":null,)"
     R"("max_retries":0,"retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":false,)"
     R"("pause":null,"run_as_user":null,"failover_nodes":[],"owner_epoch":0})"},
    {"$RUN", R"({"id":"$R","task_id":"$K","attempt":1,"status":"running","started_at":"$AT"})"},
    {"$ROUT", R"({"id":"$R","task_id":"$K","session_id":null,"attempt":1,"status":"running",)"
              R"("started_at":"$AT","finished_at":null,"exit_code":null,"output":null})"},
    {"$K", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$R", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$O", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
    {"$N", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
    {"$AT", "2025-01-15T10:30:00Z"},
};

// An absent optional key is treated in one of two ways when written, as null or as no key at all,
// and the choice is made field by field. The expected texts pin it down for each request, so
// changing a field from one way to the other has to show up here.
TEST(TaskMessages, RequestsWriteTheirPresenceRules) {
  // Byte order puts "B" (66) before "a" (97) and "b" (98). The three special keys of an update are
  // project_id, timeout_seconds and run_as_user; the first update names none of them and the
  // second all three, one as null. For the other keys of an update an absent value comes out as
  // null. A cron expression is plain text at this level and is not parsed. Where a step or replica
  // carries $TASK, the output has $TOUT, which shows that defaults are filled in at depth too.
  const MessageCase cases[] = {
      {R"({"type":"list_tasks"})", R"({"type":"list_tasks"})"},
      {R"({"type":"get_notifications","since_ms":-1})",
       R"({"type":"get_notifications","since_ms":-1})"},
      // No run-as user: no key at all; no name and no time-out: null. The variables come out in
      // byte order of their names.
      {R"({"type":"create_task","executor":{"kind":"agent","provider":"claude","prompt":"p"},)"
       R"("working_dir":"/w","schedule":{"type":"interval","seconds":60},"env":{"b":"2","B":"3","a":"1"},)"
       R"("max_retries":0,"retry_delay_seconds":5,"notify_on_success":true,"notify_on_failure":false,)"
       R"("failover_nodes":["$N"]})",
       R"({"type":"create_task","name":null,"executor":{"kind":"agent","provider":"claude","model":null,)"
       R"("effort":null,"prompt":"p","continue_agent":false},"working_dir":"/w",)"
       R"("schedule":{"type":"interval","seconds":60},"project_id":null,"env":{"B":"3","a":"1","b":"2"},)"
       R"("timeout_seconds":null,"max_retries":0,"retry_delay_seconds":5,"notify_on_success":true,)"
       R"("notify_on_failure":false,"failover_nodes":["$N"],"node_id":null})"},
      {R"({"type":"create_task","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
       R"("schedule":{"type":"cron","expression":"not checked"},"env":{},"max_retries":1,)"
       R"("retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":true,"run_as_user":"ci",)"
       R"("failover_nodes":[],"name":"n","timeout_seconds":90})",
       R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
       R"("schedule":{"type":"cron","expression":"not checked"},"project_id":null,"env":{},)"
       R"("timeout_seconds":90,"max_retries":1,"retry_delay_seconds":0,"notify_on_success":false,)"
       R"("notify_on_failure":true,"run_as_user":"ci","failover_nodes":[],"node_id":null})"},
      // Three keys of an update are left out when unchanged, null when cleared.
      {R"({"type":"update_task","task_id":"$K","name":"new"})",
       R"({"type":"update_task","task_id":"$K","name":"new","executor":null,"working_dir":null,)"
       R"("schedule":null,"env":null,"max_retries":null,"retry_delay_seconds":null,)"
       R"("notify_on_success":null,"notify_on_failure":null,"pause":null,"failover_nodes":null,"node_id":null})"},
      {R"({"type":"update_task","task_id":"$K","project_id":null,"timeout_seconds":90,"run_as_user":"u",)"
       R"("pause":{"type":"resume"}})",
       R"({"type":"update_task","task_id":"$K","name":null,"executor":null,"working_dir":null,)"
       R"("schedule":null,"project_id":null,"env":null,"timeout_seconds":90,"max_retries":null,)"
       R"("retry_delay_seconds":null,"notify_on_success":null,"notify_on_failure":null,)"
       R"("pause":{"type":"resume"},"run_as_user":"u","failover_nodes":null,"node_id":null})"},
      {R"({"type":"update_task","task_id":"$K","pause":{"type":"pause"}})",
       R"({"type":"update_task","task_id":"$K","name":null,"executor":null,"working_dir":null,)"
       R"("schedule":null,"env":null,"max_retries":null,"retry_delay_seconds":null,)"
       R"("notify_on_success":null,"notify_on_failure":null,"pause":{"type":"pause","until":null},)"
       R"("failover_nodes":null,"node_id":null})"},
      {R"({"type":"cancel_task","task_id":"$K"})",
       R"({"type":"cancel_task","task_id":"$K","node_id":null})"},
      {R"({"type":"abort_task_move","target_node_id":"b","operation_id":"$O","source_node_id":"a"})",
       R"({"type":"abort_task_move","operation_id":"$O","source_node_id":"a","target_node_id":"b"})"},
      {R"({"type":"move_task","operation_id":"$O","task_id":"$K","source_node_id":"a","target_node_id":"b",)"
       R"("destination_working_dir":"/d"})",
       R"({"type":"move_task","operation_id":"$O","task_id":"$K","source_node_id":"a","target_node_id":"b",)"
       R"("destination_project_id":null,"destination_working_dir":"/d"})"},
      {R"({"type":"task_move_step","step":{"type":"prepare","operation_id":"$O","task_id":"$K",)"
       R"("source_node_id":"$N","target_node_id":"$N","destination_working_dir":"/d"}})",
       R"({"type":"task_move_step","step":{"type":"prepare","operation_id":"$O","task_id":"$K",)"
       R"("source_node_id":"$N","target_node_id":"$N","destination_project_id":null,"destination_working_dir":"/d"}})"},
      {R"({"type":"task_move_step","step":{"type":"stage","bundle":{"operation_id":"$O","source_node_id":"$N",)"
       R"("target_node_id":"$N","destination_working_dir":"/d","task":$TASK,"runs":[]}}})",
       R"({"type":"task_move_step","step":{"type":"stage","bundle":{"operation_id":"$O","source_node_id":"$N",)"
       R"("target_node_id":"$N","destination_project_id":null,"destination_working_dir":"/d","task":$TOUT,"runs":[]}}})"},
      {R"({"type":"sync_task_replica","replica":{"task":$TASK}})",
       R"({"type":"sync_task_replica","replica":{"task":$TOUT,"runs":[],"deleted":false}})"},
  };
  // A step has a "type" of its own inside the message's "type", so both tags must come through the
  // client reader and writer.
  expect_marked(read_and_write_client, kMarks, cases);
}

// Server messages may arrive as objects with keys in any order, with unknown keys, or as arrays.
// They are handed on in one form: an object with the type first, the keys in fixed order and the
// defaults written out.
TEST(TaskMessages, ReadAndHandedOn) {
  // The stray node_id "x" is dropped. An id in braces and capitals is accepted and comes out as
  // the plain lower-case $K. 4294967295 is the largest 32-bit unsigned count, and now_ms may be
  // negative. A step result in array form needs its first two elements, the operation and the
  // phase; bundle and task may be left off, but a task without a bundle needs null in the bundle's
  // place. The bundle given as an array has seven elements, ending with the task and the list of
  // runs.
  const MessageCase cases[] = {
      {R"({"type":"task_created","task":$TASK,"node_id":"x"})",
       R"({"type":"task_created","task":$TOUT})"},
      {R"({"type":"task_list","tasks":[]})", R"({"type":"task_list","tasks":[]})"},
      {R"(["task_updated",$TASK])", R"({"type":"task_updated","task":$TOUT})"},
      {R"({"type":"task_deleted","task_id":"{0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF}"})",
       R"({"type":"task_deleted","task_id":"$K"})"},
      {R"({"type":"task_run_list","task_id":"$K","runs":[]})",
       R"({"type":"task_run_list","task_id":"$K","runs":[]})"},
      {R"({"type":"task_run_updated","run":$RUN,"node_id":"x"})",
       R"({"type":"task_run_updated","run":$ROUT})"},
      {R"({"type":"notifications","items":[],"now_ms":-1,"active_clients":4294967295})",
       R"({"type":"notifications","items":[],"now_ms":-1,"active_clients":4294967295})"},
      // Bundle and task are left out when absent; null reads the same as absent.
      {R"({"type":"task_move_step_result","operation_id":"$O","phase":"prepared","bundle":null,"task":null})",
       R"({"type":"task_move_step_result","operation_id":"$O","phase":"prepared"})"},
      {R"(["task_move_step_result","$O","staged"])",
       R"({"type":"task_move_step_result","operation_id":"$O","phase":"staged"})"},
      {R"(["task_move_step_result","$O","complete",null,$TASK])",
       R"({"type":"task_move_step_result","operation_id":"$O","phase":"complete","task":$TOUT})"},
      {R"({"type":"task_move_step_result","task":$TASK,"phase":{"source_committed":null},"operation_id":"$O",)"
       R"("bundle":["$O","$N","$N",null,"/d",$TASK,[$RUN]]})",
       R"({"type":"task_move_step_result","operation_id":"$O","phase":"source_committed",)"
       R"("bundle":{"operation_id":"$O","source_node_id":"$N","target_node_id":"$N","destination_project_id":null,)"
       R"("destination_working_dir":"/d","task":$TOUT,"runs":[$ROUT]},"task":$TOUT})"},
      {R"({"type":"task_moved","operation_id":"$O","task":$TASK})",
       R"({"type":"task_moved","operation_id":"$O","task":$TOUT})"},
      {R"({"type":"task_move_failed","operation_id":"$O","task_id":"$K","message":"","recoverable":true})",
       R"({"type":"task_move_failed","operation_id":"$O","task_id":"$K","message":"","recoverable":true})"},
      {R"({"type":"task_move_aborted","operation_id":"$O","task_id":"$K"})",
       R"({"type":"task_move_aborted","operation_id":"$O","task_id":"$K"})"},
      {R"({"type":"task_replica_synced","task_id":"$K"})",
       R"({"type":"task_replica_synced","task_id":"$K"})"},
      {R"(["task_replica_synced","$K",[$TASK]])",
       R"({"type":"task_replica_synced","task_id":"$K","counter":{"task":$TOUT,"runs":[],"deleted":false}})"},
  };
  // The counter replica may shrink to a one-element array holding the task; runs and deleted then
  // take their defaults.
  expect_marked(read_and_write, kMarks, cases);
}

// The wording of each message is fixed here, including the quotes around names and the list of
// accepted variants. A new phase or a further element in a variant therefore changes several
// expected texts at once.
TEST(TaskMessages, ReadErrors) {
  // The first fault ends the reading, so an input can leave out whatever would be checked later: a
  // bad now_ms is reported although items is missing. 9223372036854775808 is 2^63, one above the
  // largest i64, and 4294967296 is 2^32, one above the largest u32. A whole number written as 1.0
  // is still a floating point value and is refused. A repeated key is an error even when both
  // values are null. Lengths do not count the tag, so ["task_created",$TASK,1] has length 2 where
  // 1 is expected.
  const MessageCase cases[] = {
      {R"({"type":"task_list","tasks":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"task_created","task":$TASK,"task":$TASK})", "error: duplicate field `task`"},
      {R"({"type":"task_created","task":null})", "error: invalid type: null, expected struct Task"},
      {R"(["task_created",$TASK,1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["task_deleted"])",
       "error: invalid length 0, expected struct variant ServerMessage::TaskDeleted with 1 "
       "element"},
      {R"(["task_run_list","$K"])",
       "error: invalid length 1, expected struct variant ServerMessage::TaskRunList with 2 "
       "elements"},
      {R"({"type":"task_run_list"})", "error: missing field `task_id`"},
      {R"({"type":"notifications"})", "error: missing field `items`"},
      {R"({"type":"notifications","items":[],"now_ms":0})",
       "error: missing field `active_clients`"},
      {R"({"type":"notifications","now_ms":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"notifications","now_ms":1.0})",
       "error: invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"notifications","active_clients":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"notifications","active_clients":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"task_move_step_result","phase":"completed"})",
       "error: unknown variant `completed`, expected one of `prepared`, `staged`, `aborting`, "
       "`source_committed`, `activated`, `complete`, `aborted`"},
      {R"({"type":"task_move_step_result","phase":{}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"task_move_step_result","phase":{"staged":1}})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"task_move_step_result","phase":null})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"task_move_step_result","bundle":null,"bundle":null})",
       "error: duplicate field `bundle`"},
      {R"(["task_move_step_result","$O"])",
       "error: invalid length 1, expected struct variant ServerMessage::TaskMoveStepResult with 4 "
       "elements"},
      {R"(["task_move_step_result","$O","staged",null,null,null])",
       "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"task_move_failed"})", "error: missing field `operation_id`"},
      {R"({"type":"task_move_failed","recoverable":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"type":"task_move_failed","operation_id":"$O","task_id":"$K","message":"m"})",
       "error: missing field `recoverable`"},
      {R"(["task_move_failed","$O","$K","m"])",
       "error: invalid length 3, expected struct variant ServerMessage::TaskMoveFailed with 4 "
       "elements"},
      {R"({"type":"task_move_aborted","operation_id":"$O"})", "error: missing field `task_id`"},
      {R"({"type":"task_moved","operation_id":"$O","task":null})",
       "error: invalid type: null, expected struct Task"},
      {R"({"type":"task_replica_synced","task_id":"$K","counter":5})",
       "error: invalid type: integer `5`, expected struct TaskReplica"},
      {R"({"type":"task_replica_synced","counter":null})", "error: missing field `task_id`"},
      {R"(["task_replica_synced","$K",null,null])",
       "error: invalid length 3, expected 2 elements in sequence"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// Unlike a message, the record is read with nothing around it, so array lengths count every
// element from the id onwards.
TEST(TaskRecords, Task) {
  // 09:00 at +02:00 becomes 07:00Z. A time-out of 0 stays 0 and is not turned into null. The exit
  // code is the smallest 32-bit signed number and the epoch is 2^64-1, so neither may pass through
  // a narrower type. resolved_run_as is written when given, with a null user, and is otherwise
  // missing, as in $TOUT. In array form the thirteenth element is last_exit_code; env and all
  // after it have defaults. ["$K",null] reports length 3 because the absent node_id at index 2 is
  // tolerated and the name at index 3 is not.
  const MessageCase cases[] = {
      // Times with an offset are held in UTC; env comes out in byte order, a repeated name
      // keeping its last value; an agent executor's older key.
      {R"({"id":"$K","executor":{"provider":"codex","prompt":"p","continue_chat":true,"kind":"agent"},)"
       R"("working_dir":"/w","schedule":{"type":"one_shot","x":1},"status":"cancelled",)"
       R"("created_at":"2025-01-15T09:00:00+02:00","env":{"A":"1","A":"2","0":"z"},"timeout_seconds":0,)"
       R"("last_exit_code":-2147483648,"pause":{"paused_at":"$AT","until":null},)"
       R"("resolved_run_as":{"source":"node_default"},"failover_nodes":["$N"],"owner_epoch":18446744073709551615})",
       R"({"id":"$K","project_id":null,"node_id":null,"name":null,)"
       R"("executor":{"kind":"agent","provider":"codex","model":null,"effort":null,"prompt":"p","continue_agent":true},)"
       R"("working_dir":"/w","schedule":{"type":"one_shot"},"status":"cancelled","created_at":"2025-01-15T07:00:00Z",)"
       R"("last_run_at":null,"next_run_at":null,"session_id":null,"last_exit_code":-2147483648,)"
       R"("env":{"0":"z","A":"2"},"timeout_seconds":0,"max_retries":0,"retry_delay_seconds":0,)"
       R"("notify_on_success":false,"notify_on_failure":false,"pause":{"paused_at":"$AT","until":null},)"
       R"("run_as_user":null,"resolved_run_as":{"user":null,"source":"node_default"},"failover_nodes":["$N"],)"
       R"("owner_epoch":18446744073709551615})"},
      // Thirteen elements suffice; twelve do not; element 2 alone may be left off.
      {R"(["$K",null,null,null,["shell","make"],"/w",["one_shot"],"pending","$AT",null,null,null,null])",
       "$TOUT"},
      {R"(["$K",null,null,null,["shell","make"],"/w",["one_shot"],"pending","$AT",null,null,null])",
       "error: invalid length 12, expected struct Task with 24 elements"},
      {R"(["$K",null])", "error: invalid length 3, expected struct Task with 24 elements"},
      {R"(["$K",null,null,null,["shell","make"],"/w",["one_shot"],"pending","$AT",null,null,null,null,)"
       R"({},null,0,0,false,false,null,null,null,[],0,1])",
       "error: invalid length 25, expected 24 elements in sequence"},
      {R"({"max_retries":null})", "error: invalid type: null, expected u32"},
      {R"({"max_retries":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"env":null})", "error: invalid type: null, expected a map"},
      {R"({"env":{"A":1}})", "error: invalid type: integer `1`, expected a string"},
      {R"({"failover_nodes":null})", "error: invalid type: null, expected a sequence"},
      {R"({"status":"paused"})",
       "error: unknown variant `paused`, expected one of `pending`, `running`, `completed`, "
       "`failed`, `cancelled`"},
      {R"({"status":"canceled"})",
       "error: unknown variant `canceled`, expected one of `pending`, `running`, `completed`, "
       "`failed`, `cancelled`"},
      {R"({"pause":{"until":null}})", "error: missing field `paused_at`"},
      {R"({"resolved_run_as":{"user":"u"}})", "error: missing field `source`"},
      {R"({"id":"$K","working_dir":"/w"})", "error: missing field `executor`"},
  };
  // Missing keys are looked for once the object has been read, in declared order and passing over
  // optional ones: with id and working_dir given, executor is the first to be named.
  expect_marked(read_as("Task"), kMarks, cases);
}

TEST(TaskRecords, ExecutorsSchedulesAndPauses) {
  // The kind may be an index, 0 for shell and 1 for agent, so 2 is out of range. Keys belonging to
  // the other kind are skipped, and a provider may be a one-key map with an empty object.
  // continue_chat and continue_agent fill the same field, so giving both is a duplicate even
  // though the names differ. An agent array needs provider, model, effort and prompt after its
  // tag; continue_agent may be left off. With the prompt missing as well, the length reported is
  // 3.
  const MessageCase executors[] = {
      {R"({"command_line":"x","kind":"shell","prompt":"p"})",
       R"({"kind":"shell","command_line":"x"})"},
      {R"([0,"x"])", R"({"kind":"shell","command_line":"x"})"},
      {R"({"kind":1,"provider":{"opencode":{}},"prompt":"p","model":"m","command_line":"x"})",
       R"({"kind":"agent","provider":"opencode","model":"m","effort":null,"prompt":"p","continue_agent":false})"},
      {R"({"kind":"shell"})", "error: missing field `command_line`"},
      {R"({"kind":"shell","command_line":null})", "error: invalid type: null, expected a string"},
      {R"({"kind":"shell","command_line":"a","command_line":"b"})",
       "error: duplicate field `command_line`"},
      {R"(["shell"])",
       "error: invalid length 0, expected struct variant TaskExecutor::Shell with 1 element"},
      {R"(["shell","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"webhook","url":"x"})",
       "error: unknown variant `webhook`, expected `shell` or `agent`"},
      {R"({"kind":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"command_line":"x"})", "error: missing field `kind`"},
      {R"("shell")",
       R"(error: invalid type: string "shell", expected internally tagged enum TaskExecutor)"},
      {R"({"kind":"agent","provider":"copilot","prompt":"p"})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"kind":"agent","provider":"codex","prompt":"p","continue_chat":true,"continue_agent":false})",
       "error: duplicate field `continue_agent`"},
      {R"(["agent","claude",null,null])",
       "error: invalid length 3, expected struct AgentTaskSpec with 5 elements"},
      {R"(["agent","claude",null,null,"p"])",
       R"({"kind":"agent","provider":"claude","model":null,"effort":null,"prompt":"p","continue_agent":false})"},
  };
  // The bare string "shell" is refused because the kind has to sit inside an object or lead an
  // array, even for a variant with one field.
  expect_marked(read_as("TaskExecutor"), kMarks, executors);
  // An interval of 0 seconds is accepted here, so whoever uses the schedule has to deal with it.
  // Negative numbers fail because the type is unsigned, and "60" fails because strings are not
  // converted to numbers. A one_shot has no fields: in array form even one extra element is too
  // many.
  const MessageCase schedules[] = {
      {R"({"type":"interval","seconds":0})", R"({"type":"interval","seconds":0})"},
      {R"({"type":"interval","seconds":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"interval","seconds":"60"})",
       R"(error: invalid type: string "60", expected u64)"},
      {R"({"type":"interval"})", "error: missing field `seconds`"},
      {R"({"type":"cron"})", "error: missing field `expression`"},
      {R"(["one_shot",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"daily"})",
       "error: unknown variant `daily`, expected one of `one_shot`, `cron`, `interval`"},
  };
  expect_marked(read_as("TaskSchedule"), kMarks, schedules);
  // The two forms differ when until is absent. The array ["pause"] is an error and needs an
  // explicit null, while the object {"type":"pause"}, as sent in an update request, reads as no
  // end time. 12:30 at +02:00 is 10:30Z, the value of $AT.
  const MessageCase pauses[] = {
      {R"({"type":"pause","until":"2025-01-15T12:30:00+02:00"})",
       R"({"type":"pause","until":"$AT"})"},
      {R"(["pause",null])", R"({"type":"pause","until":null})"},
      {R"(["pause"])",
       "error: invalid length 0, expected struct variant TaskPauseChange::Pause with 1 element"},
      {R"({"type":"pause","until":5})",
       "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
  };
  expect_marked(read_as("TaskPauseChange"), kMarks, pauses);
}

TEST(TaskRecords, RunsReplicasAndBundles) {
  // chat_id is read as agent_id, and giving both is a duplicate. When present, agent_id is written
  // last; when absent it leaves no key, whereas session_id, finished_at, exit_code and output are
  // written as null. In array form it is the tenth element and may be left off, so nine elements
  // are enough. Eight are refused because output, though it may be null, must be there. An attempt
  // of 0 is accepted, a null one is not.
  const MessageCase runs[] = {
      {"$RUN", "$ROUT"},
      // The older key of the agent; the agent key is written only when there is one.
      {R"({"id":"$R","task_id":"$K","attempt":0,"status":"interrupted","started_at":"$AT","chat_id":"$O",)"
       R"("exit_code":-1,"output":"tail"})",
       R"({"id":"$R","task_id":"$K","session_id":null,"attempt":0,"status":"interrupted","started_at":"$AT",)"
       R"("finished_at":null,"exit_code":-1,"output":"tail","agent_id":"$O"})"},
      {R"({"agent_id":"$O","chat_id":"$O"})", "error: duplicate field `agent_id`"},
      {R"({"attempt":null})", "error: invalid type: null, expected u32"},
      {R"({"status":"skipped"})",
       "error: unknown variant `skipped`, expected one of `running`, `completed`, `failed`, "
       "`timed_out`, "
       "`cancelled`, `interrupted`"},
      {R"(["$R","$K",null,1,"failed","$AT",null,null,null])",
       R"({"id":"$R","task_id":"$K","session_id":null,"attempt":1,"status":"failed","started_at":"$AT",)"
       R"("finished_at":null,"exit_code":null,"output":null})"},
      {R"(["$R","$K",null,1,"failed","$AT",null,null])",
       "error: invalid length 8, expected struct TaskRun with 10 elements"},
      {R"(["$R","$K",null,1,"failed","$AT",null,null,null,null,null])",
       "error: invalid length 11, expected 10 elements in sequence"},
  };
  expect_marked(read_as("TaskRun"), kMarks, runs);
  // runs and deleted may be left out but not set to null: a default covers a missing key, while a
  // null is read as a value of the wrong type. An unknown status inside a nested run gives the
  // same message as it would for a run read alone, with no path to where it was found.
  const MessageCase replicas[] = {
      {R"({"task":$TASK})", R"({"task":$TOUT,"runs":[],"deleted":false})"},
      {R"([$TASK])", R"({"task":$TOUT,"runs":[],"deleted":false})"},
      {R"({"task":$TASK,"runs":null})", "error: invalid type: null, expected a sequence"},
      {R"({"task":$TASK,"deleted":null})", "error: invalid type: null, expected a boolean"},
      {R"({"task":$TASK,"runs":[{"id":"$R","task_id":"$K","attempt":1,"status":"?","started_at":"$AT"}]})",
       "error: unknown variant `?`, expected one of `running`, `completed`, `failed`, `timed_out`, "
       "`cancelled`, `interrupted`"},
  };
  expect_marked(read_as("TaskReplica"), kMarks, replicas);
  // Here runs is required, unlike in a replica, where it falls back to an empty list. Both forms
  // say so: the object reports the missing key, and the array of six elements is one short of the
  // seven needed.
  const MessageCase bundles[] = {
      {R"({"operation_id":"$O","source_node_id":"$N","target_node_id":"$N","destination_working_dir":"/d","task":$TASK})",
       "error: missing field `runs`"},
      {R"(["$O","$N","$N",null,"/d",$TASK])",
       "error: invalid length 6, expected struct TaskMoveBundle with 7 elements"},
  };
  // The good forms of a bundle are covered by the messages that carry one, so this table holds
  // just the refusals.
  expect_marked(read_as("TaskMoveBundle"), kMarks, bundles);
}

TEST(TaskRecords, Notifications) {
  // The array form needs seven elements, up to the body; project_id, level and resolved_at_ms may
  // follow, and an eleventh is refused. A null in an optional position leaves no key in the
  // output, so the second case keeps node_id and drops the null before it. Neither kind nor level
  // is checked against a list: "k" and "warn" pass as they are. Times are signed whole
  // milliseconds, so -5 is accepted, but 1760000000000.0 and a quoted number are not.
  const MessageCase cases[] = {
      // Absent optional fields are left out when written; identifiers are any text.
      {R"({"id":"","created_at_ms":1760000000000,"kind":"github_checks_failed","title":"t","body":"b","resolved_at_ms":null})",
       R"({"id":"","created_at_ms":1760000000000,"kind":"github_checks_failed","title":"t","body":"b"})"},
      {R"(["n1",-5,"attention",null,"node-a","t","b"])",
       R"({"id":"n1","created_at_ms":-5,"kind":"attention","node_id":"node-a","title":"t","body":"b"})"},
      {R"(["n1",0,"k",null,null,"t","b","p","warn",7])",
       R"({"id":"n1","created_at_ms":0,"kind":"k","title":"t","body":"b","project_id":"p","level":"warn","resolved_at_ms":7})"},
      {R"(["n1",0,"k",null,null])",
       "error: invalid length 5, expected struct NotificationRecord with 10 elements"},
      {R"(["n1",0,"k",null,null,"t","b",null,null,null,null])",
       "error: invalid length 11, expected 10 elements in sequence"},
      {R"({"created_at_ms":1760000000000.0})",
       "error: invalid type: floating point `1760000000000.0`, expected i64"},
      {R"({"created_at_ms":"1760000000000"})",
       R"(error: invalid type: string "1760000000000", expected i64)"},
      {R"({"id":"n","created_at_ms":0,"title":"t"})", "error: missing field `kind`"},
      {R"({"id":"n","created_at_ms":0,"kind":"k","title":"t"})", "error: missing field `body`"},
  };
  // With kind and body both missing, kind is reported because it is declared first; body is named
  // once kind is there.
  expect_marked(read_as("NotificationRecord"), kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
