// The written form of reports, change history, node commands, terminal kinds and session parts,
// and of the result of setting a pairing secret.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": two ids; "$T": a time; "$ENTRY": a change entry of node "$B".
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ENTRY",
     R"({"id":"$A","node_id":"$B","at":1,"kind":"team","action":"deleted","target_id":"t",)"
     R"("target_name":"n","actor":"a","summary":"s","restorable":true})"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// A report is written from its type, not from the keys that came in: absent keys are filled in and
// the key order is fixed. Adding, removing or moving a member therefore changes the expected texts
// here.
TEST(ReportWriters, ReportsWriteEveryKey) {
  // The first report gives ten keys and the other eleven are filled on writing: null for the ids,
  // the task name and the agent, empty arrays for `tags` and `posted_to`, false for `archived`. In
  // the second, `chat_id` comes back as `agent_id`, and the attachment's 5000000000 lies above
  // 4294967295, the most that 32 unsigned bits hold.
  const TypedCase cases[] = {
      // A system report with nothing optional: all 21 keys, nulls and empty arrays.
      {"Report",
       R"({"id":"$A","source":"system","level":"success","title":"t","body":"b","attachments":[],)"
       R"("created_at":"$T","updated_at":"$T","read":false,"pinned":false})",
       R"({"id":"$A","node_id":null,"project_id":null,"task_id":null,"task_name":null,"run_id":null,)"
       R"("session_id":null,"source":"system","level":"success","title":"t","body":"b","attachments":[],)"
       R"("tags":[],"created_at":"$T","updated_at":"$T","read":false,"pinned":false,"archived":false,)"
       R"("agent_id":null,"agent":null,"posted_to":[]})"},
      // The older name of the agent's id; a size beyond 32 bits.
      {"Report",
       R"({"id":"$A","source":"agent","level":"error","title":"t","body":"b","attachments":[{"id":"$B",)"
       R"("name":"n","mime":"m","size":5000000000}],"created_at":"$T","updated_at":"$T","read":true,)"
       R"("pinned":true,"chat_id":"$B","agent":{"provider":"codex","conversation_id":"c"},)"
       R"("posted_to":["$B"],"tags":["x"]})",
       R"({"id":"$A","node_id":null,"project_id":null,"task_id":null,"task_name":null,"run_id":null,)"
       R"("session_id":null,"source":"agent","level":"error","title":"t","body":"b","attachments":[{"id":"$B",)"
       R"("name":"n","mime":"m","size":5000000000}],"tags":["x"],"created_at":"$T","updated_at":"$T",)"
       R"("read":true,"pinned":true,"archived":false,"agent_id":"$B","agent":{"provider":"codex",)"
       R"("conversation_id":"c","working_dir":null,"run_as_user":null},"posted_to":["$B"]})"},
      // The filter's own order: the task before the project and the node.
      {"ReportFilter", "{}",
       R"({"task_id":null,"project_id":null,"node_id":null,"levels":[],"source":null,"tag":null,)"
       R"("query":null,"since":null,"unread_only":false,"pinned_only":false,"archived":false})"},
      {"ReportLevel", R"("warn")",
       "error: unknown variant `warn`, expected one of `info`, `success`, `warning`, `error`"},
      {"ReportDeliveryState", R"("skipped")", R"("skipped")"},
  };
  // The marks stand in inputs and expected texts alike, so an id or time that should pass through
  // unchanged shows as the same mark on both sides.
  expect_typed_cases(kMarks, cases);
}

TEST(ReportWriters, ChangeHistory) {
  // The first entry arrives with its keys reversed and leaves in the fixed order; -5 shows that
  // the time is signed. The kind is still spelled `chat_workspace`, and `agent_workspace` is
  // refused rather than taken as a second name. In the detail, `before` is a string that holds
  // JSON text, so it comes back as `"{}"` in quotes, not as an object.
  const TypedCase cases[] = {
      // The time is an integer; the node is null when absent.
      {"ChangeEntry",
       R"({"restorable":false,"summary":"s","actor":"a","target_name":"n","target_id":"t",)"
       R"("action":"pre_update","kind":"chat_workspace","at":-5,"node_id":null,"id":"$A"})",
       R"({"id":"$A","node_id":null,"at":-5,"kind":"chat_workspace","action":"pre_update",)"
       R"("target_id":"t","target_name":"n","actor":"a","summary":"s","restorable":false})"},
      {"ChangeEntry",
       R"({"id":"$A","node_id":null,"at":-5,"kind":"agent_workspace","action":"pre_update",)"
       R"("target_id":"t","target_name":"n","actor":"a","summary":"s","restorable":false})",
       "error: unknown variant `agent_workspace`, expected one of `config`, `node`, `project`, "
       "`task`, `chat_workspace`, `team`, `ssh_connection`"},
      {"ChangeEntryDetail", R"({"after":null,"before":"{}","entry":$ENTRY})",
       R"({"entry":$ENTRY,"before":"{}","after":null})"},
  };
  // "$ENTRY" can serve as both input and output because it already has all ten keys in written
  // order.
  expect_typed_cases(kMarks, cases);
}

// Defaults differ between types that look alike: absent arguments are null for a shell terminal
// but an empty list for a node command, which is also enabled unless told otherwise.
TEST(ReportWriters, NodeCommandsTerminalsAndSessionParts) {
  // The `type` key picks the terminal kind even when it comes second. A `claude` terminal has no
  // command, so the `command` given with it is dropped without an error. The port case uses 65535,
  // the highest port number, and the address inside `urls` shows that nested records are put in
  // their own key order too.
  const TypedCase cases[] = {
      {"TerminalKind", R"({"type":"claude","command":"x"})", R"({"type":"claude"})"},
      // Arguments absent are null; an empty list stays an empty list.
      {"TerminalKind", R"({"command":"bash","type":"shell"})",
       R"({"type":"shell","command":"bash","args":null})"},
      {"TerminalKind", R"({"type":"shell","command":"bash","args":[]})",
       R"({"type":"shell","command":"bash","args":[]})"},
      {"NodeCommand", R"({"name":"n","program":"p"})",
       R"({"name":"n","program":"p","args":[],"enabled":true})"},
      {"DevServerInfo", R"({"urls":[],"bound_host":"0.0.0.0","port":65535})",
       R"({"port":65535,"bound_host":"0.0.0.0","urls":[]})"},
      {"DevServerInfo",
       R"({"port":80,"bound_host":"h","urls":[{"url":"http://x","kind":"tailnet"}]})",
       R"({"port":80,"bound_host":"h","urls":[{"kind":"tailnet","url":"http://x"}]})"},
      {"SessionProcess", R"({"agent_started":true,"command":"c"})",
       R"({"command":"c","agent_started":true})"},
      {"AgentProvider", R"("copilot")",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
  };
  expect_typed_cases(kMarks, cases);
}

// The status comes first in both inputs and last in both outputs, which is what pins the order in
// the name.
TEST(ReportWriters, PairingSecretResultPutsCodeAndLinkFirst) {
  // A status needs no more than its state: `single_use` becomes false and the kind and the three
  // times become null. The times are signed integers, as -2 shows, and an expiry earlier than the
  // creation time is read as it stands.
  const TypedCase cases[] = {
      {"PairingSecretResult", R"({"status":{"state":"none"}})",
       R"({"code":null,"link":null,"status":{"state":"none","kind":null,"single_use":false,)"
       R"("created_at":null,"expires_at":null,"locked_until":null}})"},
      {"PairingSecretResult",
       R"({"status":{"locked_until":3,"expires_at":-2,"created_at":1,"single_use":true,"kind":"custom",)"
       R"("state":"locked"},"link":"korvel://pair?c=x","code":"ABCD-EFGH"})",
       R"({"code":"ABCD-EFGH","link":"korvel://pair?c=x","status":{"state":"locked","kind":"custom",)"
       R"("single_use":true,"created_at":1,"expires_at":-2,"locked_until":3}})"},
  };
  expect_typed_cases(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
