// Agent records written into JSON values: which keys are null, which are left out, and which
// lists are written empty.

#include <string_view>
#include <utility>

#include "protocol/agent_conversation.h"
#include "protocol/agent_docs.h"
#include "protocol/agent_records.h"
#include "protocol/agents.h"
#include "protocol/git_records.h"
#include "protocol/projects.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// "$I", "$A", "$B" and "$C" contain "$U" and "$T", which stand last so that replacing the marks in
// table order also resolves the nested ones. "$I" is input in the order a sender might use; "$A",
// "$B" and "$C" hold 9, 10 and 4 keys of the output, which with `limit_waiting` and `mcp_servers`
// make the 25 of the smallest agent.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$I",
     R"("id":"$U","title":"t","provider":"codex","model":null,"workspace_kind":"common","workspace_dir":"/w","session_id":null,"is_working":false,"awaiting_input":true,"background_tasks":[],"last_answer_at":null,"read_at":null,"created_at":"$T","updated_at":"$T")"},
    // The keys of that agent that every written agent has, in byte order, split where others go.
    {"$A",
     R"("accept_agent_messages":true,"attachments":[],"awaiting_input":true,"background_tasks":[],"created_at":"$T","effort":null,"id":"$U","is_working":false,"last_answer_at":null)"},
    {"$B",
     R"("model":null,"permission_mode":null,"pinned_node_id":null,"provider":"codex","read_at":null,"report_auto_deliver":false,"report_tags":[],"run_as_user":null,"runtime_node_id":null,"session_id":null)"},
    {"$C", R"("title":"t","updated_at":"$T","workspace_dir":"/w","workspace_kind":"common")"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

TEST(AgentValueWriters, ClientIdentityLeavesOutAbsentTexts) {
  // An empty text is a value and is written; an absent one leaves no key. `team_shared` has a
  // default and so appears even for `{}`. The second case is given with `device` before `account`
  // and comes out sorted.
  const MessageCase cases[] = {
      {R"({})", R"({"team_shared":false})"},
      {R"({"device":"","account":"","user":"","team_shared":true})",
       R"({"account":"","device":"","team_shared":true,"user":""})"},
  };
  expect_value_writes<ClientIdentity>(kMarks, cases);
}

TEST(AgentValueWriters, AgentInfoWritesNullsAndLeavesOutLinks) {
  // "$A" fixes `accept_agent_messages` to true, the value when the key is absent, so the second
  // case spells those keys out with false. The third cannot use "$B", because `owner` sorts
  // between `model` and `permission_mode`, and `project_id` between `pinned_node_id` and
  // `provider`. A new agent key has to be added to whichever mark or spelled-out text covers its
  // place in the order.
  const MessageCase cases[] = {
      // No project, owner, factory project, layout slot, factory, team or subagents: 25 keys.
      {R"({$I})", R"({$A,"limit_waiting":false,"mcp_servers":null,$B,$C})"},
      // An empty tool-server list is written; the old key of the message flag is read only.
      {R"({$I,"mcp_servers":[],"subagents":[],"accept_chat_messages":false})",
       R"({"accept_agent_messages":false,"attachments":[],"awaiting_input":true,"background_tasks":[],"created_at":"$T","effort":null,"id":"$U","is_working":false,"last_answer_at":null,"limit_waiting":false,"mcp_servers":[],$B,$C})"},
      // The link keys stand where byte order puts them.
      {R"({$I,"project_id":"$U","owner":{"user":"u"},"layout_slot":"$U","team":{"lead_agent_id":"$U","name":"n"},"subagents":[{"tool_use_id":"x","status":"idle"}]})",
       R"({$A,"layout_slot":"$U","limit_waiting":false,"mcp_servers":null,"model":null,"owner":{"team_shared":false,"user":"u"},"permission_mode":null,"pinned_node_id":null,"project_id":"$U","provider":"codex","read_at":null,"report_auto_deliver":false,"report_tags":[],"run_as_user":null,"runtime_node_id":null,"session_id":null,)"
       R"("subagents":[{"background":false,"status":"idle","tool_use_id":"x"}],"team":{"lead_agent_id":"$U","name":"n"},$C})"},
  };
  expect_value_writes<AgentInfo>(kMarks, cases);
}

TEST(AgentValueWriters, SmallAgentRecordsLeaveOutWhatIsAbsent) {
  // `chat_id` is an older name that is accepted on reading and written as `agent_id`. The sort
  // applies to the written name, which is why it lands before `provider`.
  const MessageCase slot[] = {
      {R"({"provider":"claude"})", R"({"provider":"claude"})"},
      {R"({"provider":"openrouter","chat_id":"$U","view":"chat"})",
       R"({"agent_id":"$U","provider":"openrouter","view":"chat"})"},
  };
  expect_value_writes<AgentSlot>(kMarks, slot);
  // `removed` is not given, reads as false and is still written, unlike the optional keys of the
  // slot above.
  const MessageCase workspace[] = {
      {R"({"id":"$U","name":"n","node_id":"$U","dir":"d","created_at":"$T","updated_at":"$T"})",
       R"({"created_at":"$T","dir":"d","id":"$U","name":"n","node_id":"$U","removed":false,"updated_at":"$T"})"},
  };
  expect_value_writes<AgentWorkspaceRecord>(kMarks, workspace);
  // An absent `at` or title leaves no key, but an empty `text` is kept as "". `from_chat_title` is
  // read as the older name of `from_agent_title`.
  const MessageCase turn[] = {
      {R"({"role":"user","text":"hi"})", R"({"role":"user","text":"hi"})"},
      {R"({"role":"agent","text":"","at":"$T","from_chat_title":"x"})",
       R"({"at":"$T","from_agent_title":"x","role":"agent","text":""})"},
  };
  expect_value_writes<AgentTailTurn>(kMarks, turn);
}

TEST(AgentValueWriters, AgentEventsAreTaggedByType) {
  // `type` is sorted among the other keys and so comes last here, after `summary` and
  // `session_id`; it gets no special place at the front. Absent optional values of an event are
  // written as null, which differs from the small records above, where they are left out. Inside
  // `raw`, object keys are sorted but list elements keep their places and their number forms.
  const MessageCase cases[] = {
      {R"({"type":"init"})", R"({"model":null,"session_id":null,"type":"init"})"},
      // The raw result is copied whole, its keys in byte order.
      {R"({"type":"result","success":true,"summary":"s","raw":{"z":[1,-1,0.5],"a":null}})",
       R"({"raw":{"a":null,"z":[1,-1,0.5]},"success":true,"summary":"s","type":"result"})"},
      {R"({"type":"result","success":false,"summary":""})",
       R"({"raw":null,"success":false,"summary":"","type":"result"})"},
  };
  expect_value_writes<AgentEvent>(kMarks, cases);
}

TEST(AgentValueWriters, FileRecordsLeaveOutEmptyFiltersButKeepEmptyKindLists) {
  // An empty list and an absent one give the same output, so `"os":[]` disappears and a filter
  // with nothing in it becomes `{}`. A reader of the result cannot tell which of the two was
  // given.
  const MessageCase applicability[] = {
      {R"({})", R"({})"},
      {R"({"users":["u"],"os":[]})", R"({"users":["u"]})"},
      {R"({"os":["macos","linux"],"nodes":["$U"],"users":[],"providers":["p"]})",
       R"({"nodes":["$U"],"os":["macos","linux"],"providers":["p"]})"},
  };
  expect_value_writes<AgentApplicability>(kMarks, applicability);
  // The kind lists follow the opposite rule to the filter lists: they are written even when empty.
  // `user_dir` is left out when absent, as the first case shows. The order within `user_kinds` is
  // the one read, with `skill` before `command`.
  const MessageCase provider[] = {
      {R"({"key":"k","label":"l","user_kinds":[],"project_kinds":[]})",
       R"({"key":"k","label":"l","project_kinds":[],"user_kinds":[]})"},
      {R"({"key":"k","label":"l","user_dir":"d","user_kinds":["skill","command"],"project_kinds":["agent"]})",
       R"({"key":"k","label":"l","project_kinds":["agent"],"user_dir":"d","user_kinds":["skill","command"]})"},
  };
  expect_value_writes<AgentProviderInfo>(kMarks, provider);
  // `vars` is absent from the input, reads as an empty map and is written as `{}`, so consumers
  // find the key in either case.
  const MessageCase context[] = {
      {R"({"node":"n","os":"windows","arch":"x86_64","user":"u","home":"h","shell":"s"})",
       R"({"arch":"x86_64","home":"h","node":"n","os":"windows","shell":"s","user":"u","vars":{}})"},
  };
  expect_value_writes<AgentRenderContext>(kMarks, context);
  // A document's target always carries its filter, as {} when it holds nothing.
  const MessageCase target[] = {
      {R"({"key":"k","mode":"overlay","enabled":true})",
       R"({"applies_to":{},"content":"","enabled":true,"key":"k","mode":"overlay"})"},
  };
  expect_value_writes<AgentDocTarget>(kMarks, target);
}

TEST(AgentValueWriters, ImportSourcesKeepListOrder) {
  // Sorting reaches object keys and not list elements: `codex` stays before `claude`, and its
  // second occurrence is kept. Treating the list as a set would break this case.
  const MessageCase cases[] = {
      {R"({"path":"p","name":"n","sources":["codex","claude","codex"],"exists":false})",
       R"({"exists":false,"name":"n","path":"p","sources":["codex","claude","codex"]})"},
  };
  expect_value_writes<ProjectImportCandidate>(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
