// The written form of scheduled tasks, their runs and moves, and of teams, their members and
// models: tags first, sorted environment maps, the one key of a task left out when absent, and
// every key of a team always written.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": two ids; "$T": a time; "$RUN": the smallest run.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$RUN", R"({"id":"$A","task_id":"$B","session_id":null,"attempt":1,"status":"timed_out",)"
             R"("started_at":"$T","finished_at":null,"exit_code":null,"output":null})"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Each row holds a type name, the text to read and the text expected back. The first task gives
// few keys, so its expected text also fixes the defaults: max_retries and owner_epoch become 0,
// the notify switches false, failover_nodes an empty list, while node_id, pause and
// timeout_seconds become null. The older executor key continue_chat is accepted and comes out as
// continue_agent.
TEST(TaskWriters, TasksSchedulesAndExecutors) {
  // The second task gives its keys in the reverse of the written order, inside its nested objects
  // too, so a writer that copied the input order would fail. It also shows where resolved_run_as
  // goes when present, between run_as_user and failover_nodes, with its null user written. A
  // missing env becomes an empty map. In the first task "B" (0x42) sorts before "a" (0x61), which
  // a case-blind sort would reverse.
  const TypedCase cases[] = {
      // Nothing optional: only `resolved_run_as` is left out, the other absent values are null;
      // the agent executor's keys follow its tag in the same object; the environment comes out
      // in byte order of its keys; an unknown key is ignored.
      {"Task",
       R"({"id":"$A","project_id":null,"name":null,"executor":{"kind":"agent","provider":"claude",)"
       R"("model":null,"effort":null,"prompt":"p","continue_chat":true},"working_dir":"/w",)"
       R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"$T","last_run_at":null,)"
       R"("next_run_at":null,"session_id":null,"last_exit_code":null,"env":{"a":"1","B":"2"},"unknown":[1]})",
       R"({"id":"$A","project_id":null,"node_id":null,"name":null,"executor":{"kind":"agent",)"
       R"("provider":"claude","model":null,"effort":null,"prompt":"p","continue_agent":true},)"
       R"("working_dir":"/w","schedule":{"type":"one_shot"},"status":"pending","created_at":"$T",)"
       R"("last_run_at":null,"next_run_at":null,"session_id":null,"last_exit_code":null,)"
       R"("env":{"B":"2","a":"1"},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,)"
       R"("notify_on_success":false,"notify_on_failure":false,"pause":null,"run_as_user":null,)"
       R"("failover_nodes":[],"owner_epoch":0})"},
      {"Task",
       R"({"owner_epoch":7,"failover_nodes":["$B"],"resolved_run_as":{"source":"node_default","user":null},)"
       R"("run_as_user":"u","pause":{"until":null,"paused_at":"$T"},"notify_on_failure":true,)"
       R"("notify_on_success":true,"retry_delay_seconds":3,"max_retries":2,"timeout_seconds":5,)"
       R"("last_exit_code":-1,"session_id":"$B","next_run_at":"$T","last_run_at":"$T","created_at":"$T",)"
       R"("status":"cancelled","schedule":{"seconds":60,"type":"interval"},"working_dir":"/w",)"
       R"("executor":{"command_line":"ls","kind":"shell"},"name":"n","node_id":"$B","project_id":"$B","id":"$A"})",
       R"({"id":"$A","project_id":"$B","node_id":"$B","name":"n","executor":{"kind":"shell",)"
       R"("command_line":"ls"},"working_dir":"/w","schedule":{"type":"interval","seconds":60},)"
       R"("status":"cancelled","created_at":"$T","last_run_at":"$T","next_run_at":"$T","session_id":"$B",)"
       R"("last_exit_code":-1,"env":{},"timeout_seconds":5,"max_retries":2,"retry_delay_seconds":3,)"
       R"("notify_on_success":true,"notify_on_failure":true,"pause":{"paused_at":"$T","until":null},)"
       R"("run_as_user":"u","resolved_run_as":{"user":null,"source":"node_default"},)"
       R"("failover_nodes":["$B"],"owner_epoch":7})"},
      {"TaskSchedule", R"({"expression":"* * * * *","type":"cron"})",
       R"({"type":"cron","expression":"* * * * *"})"},
      {"TaskPauseChange", R"({"type":"resume","until":null})", R"({"type":"resume"})"},
      {"TaskPauseChange", R"({"type":"pause"})", R"({"type":"pause","until":null})"},
  };
  // The type name travels in each row, so tasks, schedules and pause changes share one call. The
  // two pause changes differ by tag: a resume drops the until it was given, while a pause without
  // until writes it as null.
  expect_typed_cases(kMarks, cases);
}

// An update has to tell a field that was not sent from one set to its default. So max_retries, env
// and failover_nodes come out as null here, where the same keys missing from a Task become 0, an
// empty map and an empty list.
TEST(TaskWriters, UpdateWithoutPauseChangeWritesNull) {
  // These rows need no type name, because the "type" tag inside the text selects the message. With
  // just the tag and task_id given, each of the other twelve keys must appear as null, in the
  // written order.
  const MessageCase cases[] = {
      {R"({"type":"update_task","task_id":"$A"})",
       R"({"type":"update_task","task_id":"$A","name":null,"executor":null,"working_dir":null,)"
       R"("schedule":null,"env":null,"max_retries":null,"retry_delay_seconds":null,)"
       R"("notify_on_success":null,"notify_on_failure":null,"pause":null,"failover_nodes":null,)"
       R"("node_id":null})"},
  };
  // An update_task is a request, so it goes through the client reader, as the team requests do in
  // their own test.
  expect_marked(read_and_write_client, kMarks, cases);
}

// A run writes agent_id as its last key, and only when it has one: the first run lacks it and
// comes back unchanged, the second gives it under the older name chat_id. Move steps behave
// differently, as a prepare step without destination_project_id writes that key as null.
TEST(TaskWriters, RunsReplicasAndMoves) {
  // An expected text beginning with "error: " means that reading must fail with that message. The
  // phase `committed` is refused although `source_committed` exists, so names have to match in
  // full. The message lists the accepted names in a fixed order, and adding or moving a phase
  // changes this row.
  const TypedCase cases[] = {
      {"TaskRun", "$RUN", "$RUN"},
      {"TaskRun",
       R"({"chat_id":"$B","output":null,"exit_code":null,"finished_at":null,"started_at":"$T",)"
       R"("status":"interrupted","attempt":1,"session_id":null,"task_id":"$B","id":"$A"})",
       R"({"id":"$A","task_id":"$B","session_id":null,"attempt":1,"status":"interrupted",)"
       R"("started_at":"$T","finished_at":null,"exit_code":null,"output":null,"agent_id":"$B"})"},
      {"TaskMoveStep",
       R"({"type":"prepare","operation_id":"$A","task_id":"$A","source_node_id":"$A",)"
       R"("target_node_id":"$B","destination_working_dir":"/w"})",
       R"({"type":"prepare","operation_id":"$A","task_id":"$A","source_node_id":"$A",)"
       R"("target_node_id":"$B","destination_project_id":null,"destination_working_dir":"/w"})"},
      {"TaskMoveStep", R"({"reason":"r","operation_id":"$A","type":"abort"})",
       R"({"type":"abort","operation_id":"$A","reason":"r"})"},
      {"TaskMovePhase", R"("committed")",
       "error: unknown variant `committed`, expected one of `prepared`, `staged`, `aborting`, "
       "`source_committed`, `activated`, `complete`, `aborted`"},
  };
  // The text of "$RUN" itself contains "$A", "$B" and "$T", so its entry stands ahead of theirs in
  // the table; replaced in that order, the inner marks are still expanded.
  expect_typed_cases(kMarks, cases);
}

// Absence is written differently from type to type. A built-in agent writes args and model as null
// and a ModelInfo its unset numbers, but a ProviderDefault leaves a null model out altogether.
TEST(TeamWriters, AgentsModelsAndDefaults) {
  // The model "m" given to the custom agent is dropped without an error, whereas an unknown kind
  // such as `gemini` fails the read. A ModelInfo without recommended gets false.
  const TypedCase cases[] = {
      {"TeamAgent", R"({"kind":"claude"})", R"({"kind":"claude","args":null,"model":null})"},
      // A custom agent: command before its arguments, and no model.
      {"TeamAgent", R"({"args":["-x"],"command":"c","kind":"custom","model":"m"})",
       R"({"kind":"custom","command":"c","args":["-x"]})"},
      {"TeamAgent", R"({"kind":"gemini"})",
       "error: unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`, `copilot`, `llama`, `custom`"},
      {"ProviderDefault", R"({"provider":"claude","model":null})", R"({"provider":"claude"})"},
      {"ModelInfo", R"({"provider":"p","id":"i","label":"l","tier":"deep","source":"openrouter"})",
       R"({"provider":"p","id":"i","label":"l","tier":"deep","context_window":null,)"
       R"("price_tier_tokens":null,"context_budget_pct":null,"source":"openrouter","recommended":false})"},
  };
  expect_typed_cases(kMarks, cases);
}

// A team has 22 keys, and the first row gives seven of them. The rest show the default for each
// sort of value: empty lists and maps, null for optional text, a claude leader agent, headless
// false and the permission mode "bypass".
TEST(TeamWriters, TeamsWriteAllTheirKeys) {
  // In the second row defaults are filled in below the top level as well. The codex worker gains
  // null args and model, the result gains reported_via "explicit", and the queued assignment gains
  // five nulls. Its permission_mode stays null and does not take the "bypass" of the team.
  const TypedCase cases[] = {
      {"Team",
       R"({"id":"$A","name":"n","leader_session_id":"$B","status":"active","created_at":"$T",)"
       R"("last_active":"$T","updated_at":"$T"})",
       R"({"id":"$A","name":"n","leader_session_id":"$B","worker_session_ids":[],"status":"active",)"
       R"("created_at":"$T","last_active":"$T","updated_at":"$T","project_id":null,"worker_results":{},)"
       R"("final_result":null,"leader_agent":{"kind":"claude","args":null,"model":null},)"
       R"("worker_agents":{},"headless":false,"root_dir":null,"permission_mode":"bypass",)"
       R"("worker_roles":{},"leader_instructions":null,"worker_instructions":null,"worker_meta":{},)"
       R"("queued_assignments":[],"origin":null})"},
      // The older name of the agent origin; a worker result of unknown success; a queued
      // assignment with nothing optional.
      {"Team",
       R"({"id":"$A","name":"n","leader_session_id":"$B","status":"inactive","created_at":"$T",)"
       R"("last_active":"$T","updated_at":"$T","origin":{"kind":"chat","chat_id":"$B"},)"
       R"("worker_results":{"$B":{"reported_at":"$T"}},"worker_agents":{"$B":{"kind":"codex"}},)"
       R"("queued_assignments":[{"id":"$A","prompt":"p","queued_at":"$T"}]})",
       R"({"id":"$A","name":"n","leader_session_id":"$B","worker_session_ids":[],"status":"inactive",)"
       R"("created_at":"$T","last_active":"$T","updated_at":"$T","project_id":null,)"
       R"("worker_results":{"$B":{"success":null,"result":null,"reported_at":"$T","reported_via":"explicit"}},)"
       R"("final_result":null,"leader_agent":{"kind":"claude","args":null,"model":null},)"
       R"("worker_agents":{"$B":{"kind":"codex","args":null,"model":null}},"headless":false,)"
       R"("root_dir":null,"permission_mode":"bypass","worker_roles":{},"leader_instructions":null,)"
       R"("worker_instructions":null,"worker_meta":{},"queued_assignments":[{"id":"$A","prompt":"p",)"
       R"("name":null,"role":null,"agent":null,"tier":null,"permission_mode":null,"queued_at":"$T"}],)"
       R"("origin":{"kind":"agent","agent_id":"$B"}})"},
  };
  // Marks are used as map keys here too, so "$B" has to be expanded inside worker_results and
  // worker_agents on both sides.
  expect_typed_cases(kMarks, cases);
}

// Zero counts are real values and are kept: ahead_commits 0 is written as 0, while missing lists
// become empty and a missing merged becomes false. The "error" of a merge preview is plain data,
// and that row still expects a successful read.
TEST(TeamWriters, MembersPreviewsAndMessages) {
  // The seq 18446744073709551615 is the largest unsigned 64-bit number. It must come back digit
  // for digit, which fails if it passes through a double, where it rounds to 18446744073709551616,
  // or through a signed 64-bit type.
  const TypedCase cases[] = {
      {"TeamMember",
       R"({"session_id":"$A","is_leader":false,"agent":{"kind":"llama"},"state":"unknown"})",
       R"({"session_id":"$A","is_leader":false,"name":null,"role":null,"agent":{"kind":"llama",)"
       R"("args":null,"model":null},"model":null,"state":"unknown","branch":null,"working_dir":null,)"
       R"("started_at":null,"last_activity":null,"result":null,"permission_mode":"bypass","usage":null})"},
      {"MemberUsage",
       R"({"turns":4,"total_output_tokens":3,"total_input_tokens":2,"context_tokens":1})",
       R"({"context_tokens":1,"context_window":null,"context_window_source":null,"context_pct":null,)"
       R"("total_input_tokens":2,"total_output_tokens":3,"turns":4})"},
      {"MergePreview", R"({"worker_session_id":"$A","branch":"b","ahead_commits":0,"error":"e"})",
       R"({"worker_session_id":"$A","name":null,"branch":"b","ahead_commits":0,"changed_files":[],)"
       R"("conflicts":[],"merged":false,"error":"e"})"},
      {"TeamAgentMessage",
       R"({"id":"$A","from_session_id":"$B","to_session_id":null,"payload":"p","sent_at":"$T"})",
       R"({"id":"$A","from_session_id":"$B","to_session_id":null,"payload":"p","sent_at":"$T"})"},
      {"InboxEntry",
       R"({"delivered_at":"$T","payload":"p","from_session_id":"$B","seq":18446744073709551615})",
       R"({"seq":18446744073709551615,"from_session_id":"$B","payload":"p","delivered_at":"$T"})"},
  };
  // A member has a model of its own beside the one inside its agent, so the expected text holds
  // two separate null models.
  expect_typed_cases(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
