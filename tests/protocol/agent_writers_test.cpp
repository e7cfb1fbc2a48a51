// The written form of agents and the records they carry: which keys are left out when absent or
// empty, which are written as null, and the declaration order whatever the order read.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": two ids; "$T": a time.
constexpr Marks kMarks = kTwoIdsAndATime;

// The seven are `project_id`, `subagents`, `owner`, `factory_project_id`, `layout_slot`, `factory`
// and `team`. The first case leaves all of them out and the second sets all of them, so a key
// whose omission rule changes shows up in one of the two. The order expected is that of the
// declaration, beginning with the two node ids before `id`, and not the byte order used when an
// agent is written into a JSON value.
TEST(AgentWriters, AgentLeavesOutOnlyItsSevenOptionalKeys) {
  // `mcp_servers` has two distinct states that must survive a round trip: absent is written as
  // null in the first case, and an empty list stays `[]` in the second. The nested records keep
  // their own rules: the factory link writes its missing ids as null, the team link's
  // `lead_chat_id` comes back as `lead_agent_id`, the attachment gains a null `node_id`, and the
  // subagent gains `background` as false but no key for its other absent values.
  const MessageCase cases[] = {
      // Nothing optional set: six keys left out, `subagents` left out when empty, every other
      // absent value written as null, the empty lists written; the older name of
      // `accept_agent_messages` is written under the current one.
      {R"({"id":"$A","title":"t","provider":"codex","model":null,"workspace_kind":"notes",)"
       R"("workspace_dir":"/w","session_id":null,"is_working":false,"awaiting_input":false,)"
       R"("background_tasks":[],"last_answer_at":null,"read_at":null,)"
       R"("accept_chat_messages":false,"created_at":"$T","updated_at":"$T"})",
       R"({"pinned_node_id":null,"runtime_node_id":null,"id":"$A","title":"t","provider":"codex",)"
       R"("model":null,"permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,)"
       R"("workspace_kind":"notes","workspace_dir":"/w","session_id":null,"attachments":[],)"
       R"("is_working":false,"awaiting_input":false,"limit_waiting":false,"background_tasks":[],)"
       R"("last_answer_at":null,"read_at":null,"report_tags":[],"report_auto_deliver":false,)"
       R"("accept_agent_messages":false,"created_at":"$T","updated_at":"$T"})"},
      // Everything set, read in reverse order with an unknown key: written in declaration
      // order, nested records inline with their own omissions.
      {R"({"updated_at":"$T","created_at":"$T","team":{"lead_chat_id":"$B","name":"n","role":"r"},)"
       R"("factory":{"item_id":"$B"},"report_auto_deliver":true,"report_tags":["x"],)"
       R"("layout_slot":"$B","factory_project_id":"$B","owner":{"user":"u","device":"d"},)"
       R"("read_at":"$T","last_answer_at":"$T","subagents":[{"tool_use_id":"tu","status":"idle"}],)"
       R"("background_tasks":[{"task_id":"b","kind":"shell"}],"limit_waiting":true,)"
       R"("awaiting_input":true,"is_working":true,"attachments":[{"id":"$B","node_label":"l",)"
       R"("path":"/p","kind":"dir","added_at":"$T"}],"session_id":"$B","workspace_dir":"/w",)"
       R"("workspace_kind":"project","run_as_user":"u","mcp_servers":[],"effort":"high",)"
       R"("permission_mode":"plan","model":"m","provider":"openrouter","title":"t",)"
       R"("project_id":"$B","id":"$A","runtime_node_id":"$B","pinned_node_id":"$B",)"
       R"("accept_agent_messages":true,"extra":1})",
       R"({"pinned_node_id":"$B","runtime_node_id":"$B","id":"$A","project_id":"$B","title":"t",)"
       R"("provider":"openrouter","model":"m","permission_mode":"plan","effort":"high",)"
       R"("mcp_servers":[],"run_as_user":"u","workspace_kind":"project","workspace_dir":"/w",)"
       R"("session_id":"$B","attachments":[{"id":"$B","node_id":null,"node_label":"l","path":"/p",)"
       R"("kind":"dir","added_at":"$T"}],"is_working":true,"awaiting_input":true,)"
       R"("limit_waiting":true,"background_tasks":[{"task_id":"b","kind":"shell"}],)"
       R"("subagents":[{"tool_use_id":"tu","background":false,"status":"idle"}],)"
       R"("last_answer_at":"$T","read_at":"$T","owner":{"device":"d","user":"u","team_shared":false},)"
       R"("factory_project_id":"$B","layout_slot":"$B","report_tags":["x"],)"
       R"("report_auto_deliver":true,"factory":{"account_id":null,"project_id":null,"item_id":"$B"},)"
       R"("team":{"lead_agent_id":"$B","name":"n","role":"r"},"accept_agent_messages":true,)"
       R"("created_at":"$T","updated_at":"$T"})"},
  };
  expect_type_cases("AgentInfo", kMarks, cases);
}

TEST(AgentWriters, RecordsThatRequestsCarry) {
  // Each row names its type, so one table can mix records. In the settings, the six values not
  // given are written as null and a false `accept_agent_messages` is kept, not taken for absent.
  // For the workspace target, the tag may come after the other keys, as in the row with `agent_id`
  // first, so the variant cannot be chosen until `kind` has been found. `with_chat` is an accepted
  // older tag, listed in the error for unknown variants but written as `with_agent`.
  const TypedCase cases[] = {
      {"AgentSettings", R"({"accept_agent_messages":false})",
       R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
       R"("mcp_servers":null,"run_as_user":null,"accept_agent_messages":false})"},
      {"AgentAttachmentInput", R"({"path":"/p","kind":"file"})",
       R"({"node_id":null,"node_label":null,"path":"/p","kind":"file"})"},
      // The tag first; a variant without keys is the tag alone and ignores what else it holds.
      {"AgentWorkspaceTarget", R"({"name":"x","kind":"common"})", R"({"kind":"common"})"},
      {"AgentWorkspaceTarget", R"({"agent_id":"$A","kind":"with_chat"})",
       R"({"kind":"with_agent","agent_id":"$A"})"},
      {"AgentWorkspaceTarget", R"({"kind":"named","name":"n"})", R"({"kind":"named","name":"n"})"},
      {"AgentWorkspaceTarget", R"({"kind":"With_agent"})",
       "error: unknown variant `With_agent`, expected one of `with_agent`, `with_chat`, "
       "`named`, `common`"},
      {"AgentWorkspaceTarget", R"({"kind":"named"})", "error: missing field `name`"},
  };
  // The error rows go through the same call as the successful ones: a refused input yields its
  // message as the result, so the expected column holds either JSON or a text beginning with
  // "error: ".
  expect_typed_cases(kMarks, cases);
}

TEST(AgentWriters, NestedAgentRecordsLeaveOutWhatIsAbsent) {
  // The records differ in how they treat an absent value, and neighbouring rows show the contrast:
  // the factory link writes null, while the account drops `detail` even when it was given as null.
  // Defaulted values such as `removed`, `file_count` and `truncated` are written although they
  // were not given. The history cursor uses the lowest signed 64-bit number, which would lose
  // digits if it passed through a floating-point value, and gives its keys in reverse to show that
  // `seq` is written first.
  const TypedCase cases[] = {
      {"AgentBackgroundTask", R"({"kind":"other","task_id":"t"})",
       R"({"task_id":"t","kind":"other"})"},
      {"AgentTeamLink", R"({"lead_agent_id":"$A","name":"n"})",
       R"({"lead_agent_id":"$A","name":"n"})"},
      {"AgentFactoryLink", R"({"item_id":"$A"})",
       R"({"account_id":null,"project_id":null,"item_id":"$A"})"},
      {"AgentAccount", R"({"label":"l","detail":null})", R"({"label":"l"})"},
      {"AgentWorkspaceRecord",
       R"({"id":"$A","name":"n","node_id":"$B","dir":"/d","created_at":"$T","updated_at":"$T"})",
       R"({"id":"$A","name":"n","node_id":"$B","dir":"/d","created_at":"$T","updated_at":"$T",)"
       R"("removed":false})"},
      {"AgentTailTurn", R"({"role":"user","text":"x"})", R"({"role":"user","text":"x"})"},
      {"AgentTailTurn", R"({"from_chat_title":"f","at":"$T","text":"x","role":"user"})",
       R"({"role":"user","text":"x","at":"$T","from_agent_title":"f"})"},
      // An id that is no UUID is kept as text.
      {"ResumableConversation", R"({"id":"sess-1","title":"t","updated_at":"$T"})",
       R"({"id":"sess-1","title":"t","updated_at":"$T"})"},
      {"AgentAttachmentStatus",
       R"({"attachment":{"id":"$A","node_label":"l","path":"/p","kind":"file","added_at":"$T"},)"
       R"("availability":"unavailable"})",
       R"({"attachment":{"id":"$A","node_id":null,"node_label":"l","path":"/p","kind":"file",)"
       R"("added_at":"$T"},"availability":"unavailable","cached_at":null,"file_count":0,)"
       R"("message":null,"workspace_default":false})"},
      {"AgentContextEntry",
       R"({"status":{"attachment":{"id":"$A","node_label":"l","path":"/p","kind":"dir",)"
       R"("added_at":"$T"},"availability":"fresh"},"files":[]})",
       R"({"status":{"attachment":{"id":"$A","node_id":null,"node_label":"l","path":"/p",)"
       R"("kind":"dir","added_at":"$T"},"availability":"fresh","cached_at":null,"file_count":0,)"
       R"("message":null,"workspace_default":false},"files":[],"truncated":false})"},
      {"AgentHistoryCursor", R"({"entry_id":"$A","seq":-9223372036854775808})",
       R"({"seq":-9223372036854775808,"entry_id":"$A"})"},
  };
  // The attachment rows check omission at depth: the inner attachment gets its null `node_id` and
  // the outer status its defaults, whether the status stands alone or inside a context entry. A
  // change to the attachment's written form therefore touches several rows here and the agent
  // cases above.
  expect_typed_cases(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
