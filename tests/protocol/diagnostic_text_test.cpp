// The diagnostic text of records and enums that node messages carry: declared variant names
// rather than wire names, fields in declaration order, sorted maps, whole-number times, values
// held by a variant in parentheses, and the secrets masked.
#include "protocol/agent_docs.h"
#include "protocol/cluster_records.h"
#include "protocol/connection.h"
#include "protocol/git_records.h"
#include "protocol/plugin_records.h"
#include "protocol/sessions.h"
#include "protocol/ssh.h"
#include "protocol/task_records.h"
#include "protocol/team_records.h"
#include "protocol/teams.h"
#include "protocol/time_tracking.h"
#include "protocol/voice_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": two ids; "$T": a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T12:00:00.250Z"},
};

// Each case pairs a JSON text with the diagnostic text expected once it has been read as the type
// named in the call. The wire spelling goes in on the left and the declared spelling must come out
// on the right, so the two are pinned separately.
TEST(DiagnosticText, DeclaredNamesRatherThanWireNames) {
  // Optional fields show as Some(...) when given and None when absent. A variant lists just the
  // fields it declares: OpenCode shows a model, Custom has none to show.
  const MessageCase agents[] = {
      {R"({"kind":"opencode","args":["-x"]})", R"(OpenCode { args: Some(["-x"]), model: None })"},
      {R"({"kind":"custom","command":"c"})", R"(Custom { command: "c", args: None })"},
  };
  expect_marked(read_type_and_diag<proto::TeamAgent>, kMarks, agents);
  // A null and a missing key end differently by field: model and effort are optional and show
  // None, while continue_agent is a plain boolean that is left out and shows false. The provider
  // "openrouter" must come out with two capitals, so raising the first letter of the wire name
  // would not be enough.
  const MessageCase specs[] = {
      {R"({"provider":"openrouter","model":null,"effort":null,"prompt":"p"})",
       R"(AgentTaskSpec { provider: OpenRouter, model: None, effort: None, prompt: "p", )"
       R"(continue_agent: false })"},
  };
  expect_marked(read_type_and_diag<proto::AgentTaskSpec>, kMarks, specs);
  // A variant without fields is its bare name, with neither quotes nor braces.
  const MessageCase statuses[] = {
      {R"("pending")", "Pending"}, {R"("running")", "Running"},     {R"("completed")", "Completed"},
      {R"("failed")", "Failed"},   {R"("cancelled")", "Cancelled"},
  };
  expect_marked(read_type_and_diag<proto::TaskStatus>, kMarks, statuses);
  // Here the two names do not even share their words: "chat.turn_completed" must show as
  // AgentTurnCompleted, so the diagnostic name cannot be worked out from the wire name.
  const MessageCase hooks[] = {
      {R"({"event":"chat.turn_completed","run":["a b"]})",
       R"(PluginHookDef { event: AgentTurnCompleted, run: ["a b"] })"},
  };
  expect_marked(read_type_and_diag<proto::PluginHookDef>, kMarks, hooks);
  // In this record provider is a plain string and keeps its quotes, while tier and source are
  // enums and show bare names. The numbers left out show as None, and recommended as false.
  const MessageCase models[] = {
      {R"({"provider":"p","id":"i","label":"l","tier":"deep","source":"openrouter"})",
       R"(ModelInfo { provider: "p", id: "i", label: "l", tier: Deep, context_window: None, )"
       R"(price_tier_tokens: None, context_budget_pct: None, source: OpenRouter, recommended: false })"},
  };
  expect_marked(read_type_and_diag<proto::ModelInfo>, kMarks, models);
  // A key's flag shows whether it is set, never the key.
  const MessageCase voice[] = {
      {R"({"stt_provider":"openai_compatible","has_api_key":true})",
       R"(VoiceNodeConfig { stt_provider: OpenaiCompatible, tts_provider: Local, endpoint: )"
       R"(VoiceEndpointConfig { base_url: "", stt_model: "", tts_model: "", tts_voice: "" }, )"
       R"(threads: 0, has_api_key: true })"},
  };
  // Two of the five fields are given, yet the text lists all five, with the nested endpoint
  // written out in full from its defaults. "openai_compatible" becomes OpenaiCompatible, one
  // capital for each part between underscores.
  expect_marked(read_type_and_diag<proto::VoiceNodeConfig>, kMarks, voice);
  // Two variants with the same field differ only in their names.
  const MessageCase events[] = {
      {R"({"type":"reasoning","text":"x"})", R"(Reasoning { text: "x" })"},
      {R"({"type":"text_delta","text":"x"})", R"(TextDelta { text: "x" })"},
  };
  expect_marked(read_type_and_diag<proto::AgentEvent>, kMarks, events);
}

TEST(DiagnosticText, VariantsShowTheirOwnFieldsOrTheValueTheyHold) {
  // The cases differ only in auth. The agent method has no fields and shows as a bare name; the
  // password method carries password_set and so gets braces. The tag key "method" does not appear,
  // since the variant name already says it. The port, absent from both inputs, shows its default
  // of 22.
  const MessageCase connections[] = {
      {R"({"id":"$A","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T"})",
       R"(SshConnection { id: $A, node_id: None, name: "n", host: "h", port: 22, username: "u", )"
       R"(remote_dir: None, auth: Agent, extra_args: [], created_at: $T, updated_at: $T })"},
      {R"({"id":"$A","name":"n","host":"h","username":"u","auth":{"method":"password",)"
       R"("password_set":true},"created_at":"$T","updated_at":"$T"})",
       R"(SshConnection { id: $A, node_id: None, name: "n", host: "h", port: 22, username: "u", )"
       R"(remote_dir: None, auth: Password { password_set: true }, extra_args: [], created_at: $T, )"
       R"(updated_at: $T })"},
  };
  expect_marked(read_type_and_diag<proto::SshConnection>, kMarks, connections);
  // In JSON both executors look alike, with their fields beside "kind". The text tells them apart:
  // Shell declares its own field and uses braces, while Agent holds a whole AgentTaskSpec, which
  // appears under its own name inside parentheses.
  const MessageCase executors[] = {
      {R"({"kind":"shell","command_line":"ls"})", R"(Shell { command_line: "ls" })"},
      {R"({"kind":"agent","provider":"claude","model":"m","effort":null,"prompt":"p"})",
       R"(Agent(AgentTaskSpec { provider: Claude, model: Some("m"), effort: None, prompt: "p", )"
       R"(continue_agent: false }))"},
  };
  expect_marked(read_type_and_diag<proto::TaskExecutor>, kMarks, executors);
  // The quotes carry the type: id is a number for AzureDevops and shows as 7, but a string for
  // Connector and shows as "7".
  const MessageCase links[] = {
      {R"({"kind":"azure_devops","account_id":"$A","org":"o","id":7})",
       R"(AzureDevops { account_id: $A, org: "o", id: 7, title: None })"},
      {R"({"kind":"connector","plugin_id":"p","connector_id":"c","id":"7","url":"u"})",
       R"(Connector { plugin_id: "p", connector_id: "c", id: "7", title: None, url: Some("u") })"},
  };
  expect_marked(read_type_and_diag<proto::TimeLink>, kMarks, links);
}

TEST(DiagnosticText, FieldOrderSortedMapsAndTimes) {
  // The input puts team_shared before user, and the text must still follow the declaration. Device
  // and account are absent but keep their places as None.
  const MessageCase identities[] = {
      {R"({"team_shared":true,"user":"u"})",
       R"(ClientIdentity { device: None, account: None, user: Some("u"), team_shared: true })"},
  };
  expect_marked(read_type_and_diag<proto::ClientIdentity>, kMarks, identities);
  // The input starts with label and the text with value, so a text that followed the order of the
  // input would fail here.
  const MessageCase options[] = {
      {R"({"label":"l","value":"v"})", R"(PluginFieldOption { value: "v", label: "l" })"},
  };
  expect_marked(read_type_and_diag<proto::PluginFieldOption>, kMarks, options);
  // A time carried as a whole number shows as one.
  const MessageCase members[] = {
      {R"({"node_id":"$A","identity":"i","admitted":false,"updated_at":-5,"issuer":"$B",)"
       R"("issuer_identity":"j","signature":"s"})",
       R"(MemberRecord { node_id: $A, identity: "i", admitted: false, updated_at: -5, issuer: $B, )"
       R"(issuer_identity: "j", signature: "s" })"},
  };
  // The value -5 also pins that the sign is kept. The ids of node and issuer show bare, while
  // identity and issuer_identity are strings and are quoted.
  expect_marked(read_type_and_diag<proto::MemberRecord>, kMarks, members);
  // The environment in byte order of its keys; a timestamp without quotes.
  const MessageCase tasks[] = {
      {R"({"id":"$A","project_id":null,"name":null,"executor":{"kind":"shell","command_line":"x"},)"
       R"("working_dir":"/w","schedule":{"type":"one_shot"},"status":"pending","created_at":"$T",)"
       R"("last_run_at":null,"next_run_at":null,"session_id":null,"last_exit_code":null,)"
       R"("env":{"b":"2","A":"1"}})",
       R"(Task { id: $A, project_id: None, node_id: None, name: None, executor: Shell { )"
       R"(command_line: "x" }, working_dir: "/w", schedule: OneShot, status: Pending, created_at: $T, )"
       R"(last_run_at: None, next_run_at: None, session_id: None, last_exit_code: None, )"
       R"(env: {"A": "1", "b": "2"}, timeout_seconds: None, max_retries: 0, retry_delay_seconds: 0, )"
       R"(notify_on_success: false, notify_on_failure: false, pause: None, run_as_user: None, )"
       R"(resolved_run_as: None, failover_nodes: [], owner_epoch: 0 })"},
  };
  // The input gives the key "b" before "A", and the text must show "A" first. Fields given as
  // null, such as last_run_at, and fields left out, such as pause, both show as None. The schedule
  // object holds nothing but its tag and shrinks to the bare name OneShot.
  expect_marked(read_type_and_diag<proto::Task>, kMarks, tasks);
}

TEST(DiagnosticText, PairingSecretsAreMasked) {
  // The mask sits inside Some(...), so a reader still learns whether a code or link was present:
  // the first case shows Some([redacted]), the second None. The status is not masked. In the
  // second case two kinds of None stand side by side: "state: None" is the variant whose wire name
  // is "none", while "kind: None" is an optional field without a value.
  const MessageCase results[] = {
      {R"({"code":"c","link":"l","status":{"state":"locked","kind":"generated","locked_until":5}})",
       "PairingSecretResult { code: Some([redacted]), link: Some([redacted]), status: "
       "PairingStatus { state: Locked, kind: Some(Generated), single_use: false, created_at: None, "
       "expires_at: None, locked_until: Some(5) } }"},
      {R"({"status":{"state":"none"}})",
       "PairingSecretResult { code: None, link: None, status: PairingStatus { state: None, "
       "kind: None, single_use: false, created_at: None, expires_at: None, locked_until: None } }"},
  };
  expect_marked(read_type_and_diag<proto::PairingSecretResult>, kMarks, results);
}

// The records of agent assets and trust zones, which an unexpected node message may carry.
TEST(DiagnosticText, AgentAssetAndTrustZoneRecords) {
  const MessageCase kinds[] = {
      {R"("agent")", "Agent"},
      {R"("skill")", "Skill"},
      {R"("command")", "Command"},
  };
  expect_marked(read_type_and_diag<proto::AgentAssetKind>, kMarks, kinds);
  // Declaration order, whatever order the node wrote the keys in.
  const MessageCase files[] = {
      {R"({"binary":true,"executable":false,"content":"aGk=","path":"run.sh"})",
       R"(AgentAssetFile { path: "run.sh", content: "aGk=", executable: false, binary: true })"},
  };
  expect_marked(read_type_and_diag<proto::AgentAssetFile>, kMarks, files);
  // Only path and too_large are given. The optional content and templated show None, whereas
  // executable and binary are plain booleans and show false.
  const MessageCase discovered[] = {
      {R"({"too_large":true,"path":"big.bin"})",
       R"(DiscoveredAssetFile { path: "big.bin", content: None, templated: None, )"
       R"(executable: false, binary: false, too_large: true })"},
  };
  expect_marked(read_type_and_diag<proto::DiscoveredAssetFile>, kMarks, discovered);
  // Of the two optional texts only current is given, so one shows Some("x") and the other None.
  // The state "local_edit" joins its two words into LocalEdit.
  const MessageCase statuses[] = {
      {R"({"state":"local_edit","current":"x","abs_path":"/h/.claude/a","path":"a"})",
       R"(AgentAssetFileStatus { path: "a", abs_path: "/h/.claude/a", state: LocalEdit, )"
       R"(expected: None, current: Some("x"), executable: false })"},
  };
  expect_marked(read_type_and_diag<proto::AgentAssetFileStatus>, kMarks, statuses);
  // In this map both keys and values are ids, so they show without quotes, unlike the string keys
  // of a task's environment. The zone leaves out controlled_by, which shows as an empty list.
  const MessageCase zones[] = {
      {R"({"updated_at":7,"nodes":{"$B":"$A"},"zones":[{"name":"Home","id":"$A"}]})",
       R"(TrustZonesConfig { zones: [TrustZone { id: $A, name: "Home", controlled_by: [] }], )"
       R"(nodes: {$B: $A}, updated_at: 7 })"},
  };
  expect_marked(read_type_and_diag<proto::TrustZonesConfig>, kMarks, zones);
}

// The multi-line form: a field, element or entry a line, each ended by a comma, indented by
// four spaces a level; empty lists and maps stay on their line.
TEST(DiagnosticText, MultiLineForm) {
  // The first input is the same as in the one-line test above, so the two forms can be compared.
  // Zone fields sit three levels deep and get twelve spaces. The empty controlled_by stays on its
  // line even there, and the outermost closing brace has no comma after it.
  const MessageCase zones[] = {
      {R"({"updated_at":7,"nodes":{"$B":"$A"},"zones":[{"name":"Home","id":"$A"}]})",
       "TrustZonesConfig {\n"
       "    zones: [\n"
       "        TrustZone {\n"
       "            id: $A,\n"
       "            name: \"Home\",\n"
       "            controlled_by: [],\n"
       "        },\n"
       "    ],\n"
       "    nodes: {\n"
       "        $B: $A,\n"
       "    },\n"
       "    updated_at: 7,\n"
       "}"},
      {R"({"updated_at":0,"zones":[],"nodes":{}})",
       "TrustZonesConfig {\n    zones: [],\n    nodes: {},\n    updated_at: 0,\n}"},
  };
  expect_marked(read_type_and_multi_line_diag<proto::TrustZonesConfig>, kMarks, zones);
  // Some(...) is opened up like a list: its value gets a line of its own, one level deeper and
  // ended by a comma, so current takes three lines. None stays on the line of its field.
  const MessageCase statuses[] = {
      {R"({"state":"local_edit","current":"x","abs_path":"/a","path":"a"})",
       "AgentAssetFileStatus {\n    path: \"a\",\n    abs_path: \"/a\",\n    state: LocalEdit,\n"
       "    expected: None,\n    current: Some(\n        \"x\",\n    ),\n    executable: false,\n}"},
  };
  expect_marked(read_type_and_multi_line_diag<proto::AgentAssetFileStatus>, kMarks, statuses);
  // A bare variant name has nothing to break, so both forms give the same text.
  const MessageCase kinds[] = {{R"("agent")", "Agent"}};
  expect_marked(read_type_and_multi_line_diag<proto::AgentAssetKind>, kMarks, kinds);
}

}  // namespace
}  // namespace korvel::testing
