#include "protocol/assistant_actions.h"
#include "tests/protocol/agent_marks.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// Besides the shared agent marks, "$SEND" stands for the nine keys a scheduled send cannot do
// without and "$ATT" for an attachment.
std::vector<Mark> marks() {
  return agent_marks({
      {"$SEND",
       R"("id":"$C","target":{"kind":"agent","agent_id":"$A"},"text":"hi","trigger":{"kind":"at","at":"$T"},)"
       R"("press_enter":true,"wait_idle":false,"state":"pending","created_at":"$T","updated_at":"$T")"},
      {"$ATT",
       R"({"id":"$B","node_id":null,"node_label":"n","path":"/p","kind":"file","added_at":"$T"})"},
  });
}

TEST(AgentConversationMessages, ShellAndTranscript) {
  const MessageCase cases[] = {
      // An exit code is optional by key only: absent or null gives none, written as null; in the
      // array form its element must be there.
      {R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B"})",
       R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":null})"},
      {R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":-1})",
       R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":-1})"},
      {R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":2147483647})",
       R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":2147483647})"},
      {R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":1.0})",
       "error: invalid type: floating point `1.0`, expected i32"},
      {R"(["agent_shell_exited","$A","$B"])",
       "error: invalid length 2, expected struct variant ServerMessage::AgentShellExited with 3 "
       "elements"},
      {R"(["agent_shell_exited","$A","$B",null])",
       R"({"type":"agent_shell_exited","agent_id":"$A","run_id":"$B","code":null})"},
      {R"({"type":"agent_shell_prompt","agent_id":"$A","run_id":"$B","echo_off":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"agent_shell_prompt","agent_id":"$A","run_id":"$B"})",
       "error: missing field `echo_off`"},
      {R"({"type":"agent_shell_output","agent_id":"$A","run_id":"$B","data":[104,105]})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type":"agent_shell_output","agent_id":"$A","run_id":"$B","data":"\u001b[1mok\r\n"})",
       R"({"type":"agent_shell_output","agent_id":"$A","run_id":"$B","data":"\u001b[1mok\r\n"})"},
      {R"({"type":"agent_shell_started","agent_id":"$A","run_id":"r1","command":"ls"})",
       "error: UUID parsing failed: invalid character: found `r` at 0"},
      // "reset" is written only when true and defaults to false, but refuses null.
      {R"({"type":"agent_delta","agent_id":"$A","entry_id":"$B","recorded_at":"2025-01-15T12:30:00+02:00","line":"l","reset":false})",
       R"({"type":"agent_delta","agent_id":"$A","entry_id":"$B","recorded_at":"$T","line":"l"})"},
      {R"(["agent_delta","$A","$B","$T","l",true])",
       R"({"type":"agent_delta","agent_id":"$A","entry_id":"$B","recorded_at":"$T","line":"l","reset":true})"},
      {R"({"type":"agent_delta","agent_id":"$A","entry_id":"$B","recorded_at":"$T","line":"l","reset":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"agent_delta","agent_id":"$A","entry_id":"$B","recorded_at":null,"line":"l"})",
       "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
      // A history without a cursor has no "cursor" key; its array form is complete with three.
      {R"({"type":"agent_history","agent":{$AMIN},"entries":[{"id":"$B","recorded_at":"$T","line":"x"}],"append":true,"request_id":"r"})",
       R"({"type":"agent_history","agent":$AOUT,)"
       R"("entries":[{"id":"$B","recorded_at":"$T","line":"x"}],"append":true})"},
      {R"(["agent_history",{$AMIN},[],false,{"seq":9223372036854775807,"entry_id":"$B"}])",
       R"({"type":"agent_history","agent":$AOUT,)"
       R"("entries":[],"append":false,"cursor":{"seq":9223372036854775807,"entry_id":"$B"}})"},
      {R"({"type":"agent_history","agent":{$AMIN},"entries":[]})", "error: missing field `append`"},
      {R"(["agent_history",{$AMIN},[]])",
       "error: invalid length 2, expected struct variant ServerMessage::AgentHistory with 4 "
       "elements"},
      {R"({"type":"agent_history","agent":{$AMIN},"entries":[],"append":true,"cursor":{"seq":9223372036854775808,"entry_id":"$B"}})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"agent_history","agent":{$AMIN},"entries":[],"append":true,"cursor":[3]})",
       "error: invalid length 1, expected struct AgentHistoryCursor with 2 elements"},
      {R"({"type":"agent_context_file","agent_id":"$A","path":"p","content":"c","stale":false,"cached_at":"2025-01-15T12:30:00+02:00"})",
       R"({"type":"agent_context_file","agent_id":"$A","path":"p","content":"c","stale":false,"cached_at":"$T"})"},
      {R"(["agent_context_file","$A","p","c",true])",
       R"({"type":"agent_context_file","agent_id":"$A","path":"p","content":"c","stale":true,"cached_at":null})"},
      {R"({"type":"agent_context_file","agent_id":"$A","path":"p","content":"c"})",
       "error: missing field `stale`"},
      {R"({"type":"agent_subagent_stopped","agent_id":"$A","task_id":"toolu_01"})",
       R"({"type":"agent_subagent_stopped","agent_id":"$A","task_id":"toolu_01"})"},
      {R"({"type":"agent_subagent_stopped","agent_id":"$A","task_id":7})",
       "error: invalid type: integer `7`, expected a string"},
  };
  expect_marked(read_and_write, marks(), cases);
}

TEST(AgentConversationMessages, WorkspaceFilesAccountsAndContext) {
  const MessageCase cases[] = {
      // The session record of the terminal user interface comes whole.
      {R"({"type":"agent_tui_opened"})", "error: missing field `agent_id`"},
      {R"({"content":"Be brief.","type":"agent_workspace_instructions","agent_id":"$A"})",
       R"({"type":"agent_workspace_instructions","agent_id":"$A","content":"Be brief."})"},
      // An account is none when missing or null, and in the one-element array form.
      {R"({"type":"agent_account","agent_id":"$A","account":null})",
       R"({"type":"agent_account","agent_id":"$A","account":null})"},
      {R"(["agent_account","$A"])", R"({"type":"agent_account","agent_id":"$A","account":null})"},
      {R"({"type":"agent_account","agent_id":"$A","account":{"label":"me@x"}})",
       R"({"type":"agent_account","agent_id":"$A","account":{"label":"me@x"}})"},
      {R"({"type":"agent_account","agent_id":"$A","account":["me@x","pro"]})",
       R"({"type":"agent_account","agent_id":"$A","account":{"label":"me@x","detail":"pro"}})"},
      {R"({"type":"agent_account","agent_id":"$A","account":[]})",
       "error: invalid length 0, expected struct AgentAccount with 2 elements"},
      {R"({"type":"agent_account","agent_id":"$A","account":null,"account":null})",
       "error: duplicate field `account`"},
      // Workspace file chunks: canonical padded base64 only.
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":18446744073709551615,"size":2,"data":"AAE="})",
       R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":18446744073709551615,"size":2,"data":"AAE="})"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":0,"data":""})",
       R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":0,"data":""})"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":2,"data":"AAE"})",
       "error: Invalid padding"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":2,"data":"AAF="})",
       "error: Invalid last symbol 70, offset 2."},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":2,"data":"AA-="})",
       "error: Invalid symbol 45, offset 2."},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":-1,"size":2,"data":""})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","path":"f","offset":0,"size":1.5,"data":""})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"agent_workspace_file_chunk","agent_id":"$A","offset":0,"data":""})",
       "error: missing field `path`"},
      {R"(["assistant_action_proposed","$A"])",
       "error: invalid length 1, expected struct variant ServerMessage::AssistantActionProposed "
       "with 2 elements"},
      // Attachment statuses: "cached_at" and "message" written as null, defaults refuse null.
      {R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[{"attachment":$ATT,"availability":"cached"}]})",
       R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[{"attachment":$ATT,"availability":"cached",)"
       R"("cached_at":null,"file_count":0,"message":null,"workspace_default":false}]})"},
      {R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[[$ATT,"local"]]})",
       R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[{"attachment":$ATT,"availability":"local",)"
       R"("cached_at":null,"file_count":0,"message":null,"workspace_default":false}]})"},
      {R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[{"attachment":$ATT,"availability":"Local"}]})",
       "error: unknown variant `Local`, expected one of `local`, `fresh`, `cached`, `unavailable`"},
      {R"({"type":"agent_attachment_statuses","agent_id":"$A","statuses":[{"attachment":$ATT,"availability":"fresh","file_count":null}]})",
       "error: invalid type: null, expected u32"},
      // Context listings: one bad file fails the whole message.
      {R"({"type":"agent_context_listing","agent_id":"$A","entries":[{"status":[$ATT,"fresh"],"files":[["a.md",12]]}]})",
       R"({"type":"agent_context_listing","agent_id":"$A","entries":[{"status":{"attachment":$ATT,"availability":"fresh",)"
       R"("cached_at":null,"file_count":0,"message":null,"workspace_default":false},"files":[{"path":"a.md","size":12,"cached":false}],"truncated":false}]})"},
      {R"({"type":"agent_context_listing","agent_id":"$A","entries":[{"status":[$ATT,"fresh"],"files":[{"path":"a","size":-1}]}]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"agent_context_listing","agent_id":"$A","entries":[{"status":[$ATT,"fresh"],"files":[["a.md"]]}]})",
       "error: invalid length 1, expected struct AgentContextFileEntry with 3 elements"},
      {R"({"type":"agent_context_listing","agent_id":"$A","entries":[{"status":[$ATT,"fresh"],"files":null}]})",
       "error: invalid type: null, expected a sequence"},
      // Conversations: "id" is any text, "agent_id" a UUID; optional keys left out.
      {R"({"type":"resumable_conversations","agent_id":"$A","conversations":[["thread-1","T","$T"]]})",
       R"({"type":"resumable_conversations","agent_id":"$A","conversations":[{"id":"thread-1","title":"T","updated_at":"$T"}]})"},
      {R"({"type":"resumable_conversations","agent_id":"$A","conversations":[["thread-1","T"]]})",
       "error: invalid length 2, expected struct ResumableConversation with 5 elements"},
      {R"({"type":"resumable_conversations","agent_id":"$A","conversations":[{"id":"c","title":"T","updated_at":"$T","agent_id":"c"}]})",
       "error: UUID parsing failed: invalid length: found 1"},
      {R"({"type":"agent_start_conversations","request_id":"$A","conversations":[],"error":null})",
       R"({"type":"agent_start_conversations","request_id":"$A","conversations":[]})"},
      {R"(["agent_start_conversations","$A",[],"no provider"])",
       R"({"type":"agent_start_conversations","request_id":"$A","conversations":[],"error":"no provider"})"},
      // Tail turns: the older key of the sender's title is read and written under its own.
      {R"({"type":"agent_tail","agent_id":"$A","last_n":3,"turns":[["","hi"],{"role":"user","text":"t","from_chat_title":"lead"}]})",
       R"({"type":"agent_tail","agent_id":"$A","turns":[{"role":"","text":"hi"},{"role":"user","text":"t","from_agent_title":"lead"}]})"},
      {R"({"type":"agent_tail","agent_id":"$A","turns":[{"role":"r","text":"t","from_chat_title":"a","from_agent_title":"b"}]})",
       "error: duplicate field `from_agent_title`"},
  };
  expect_marked(read_and_write, marks(), cases);
}

TEST(AgentConversationMessages, MessagingReportsAndTeams) {
  const MessageCase cases[] = {
      {R"({"type":"agent_message_delivered","to_agent_id":"$A","queued":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"agent_message_delivered","to_agent_id":"$A"})", "error: missing field `queued`"},
      {R"({"type":"agent_idle_watch_set","agent_id":"$A"})",
       R"({"type":"agent_idle_watch_set","agent_id":"$A"})"},
      {R"({"type":"report_delivery_accepted","report_id":"$A","agent_id":"$B","state":{"queued":null}})",
       R"({"type":"report_delivery_accepted","report_id":"$A","agent_id":"$B","state":"queued"})"},
      {R"({"type":"report_delivery_accepted","report_id":"$A","agent_id":"$B","state":"Delivered"})",
       "error: unknown variant `Delivered`, expected one of `pending`, `sent`, `queued`, "
       "`delivered`, "
       "`skipped`, `expired`, `dropped`"},
      {R"({"type":"report_delivery_accepted","report_id":"$A","agent_id":"$B","state":3})",
       "error: invalid type: integer `3`, expected string or map"},
      {R"({"type":"agent_team_stopped","lead_agent_id":"$A","stopped":0})",
       R"({"type":"agent_team_stopped","lead_agent_id":"$A","stopped":0})"},
      {R"({"type":"agent_team_stopped","lead_agent_id":"$A","stopped":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"agent_team_stopped","lead_agent_id":"$A","stopped":-1})",
       "error: invalid value: integer `-1`, expected u32"},
  };
  expect_marked(read_and_write, marks(), cases);
}

TEST(AgentConversationMessages, ScheduledSends) {
  const MessageCase cases[] = {
      // The older names of the agent target; the tag may come last; an extra key is skipped.
      {R"({"type":"scheduled_sends","target":{"kind":"chat","chat_id":"$A"},"items":[]})",
       R"({"type":"scheduled_sends","target":{"kind":"agent","agent_id":"$A"},"items":[]})"},
      {R"({"type":"scheduled_sends","target":{"session_id":"$A","x":1,"kind":"session"},"items":[]})",
       R"({"type":"scheduled_sends","target":{"kind":"session","session_id":"$A"},"items":[]})"},
      {R"({"type":"scheduled_sends","target":["session","$A"],"items":[]})",
       R"({"type":"scheduled_sends","target":{"kind":"session","session_id":"$A"},"items":[]})"},
      {R"({"type":"scheduled_sends","target":{"kind":1,"session_id":"$A"},"items":[]})",
       R"({"type":"scheduled_sends","target":{"kind":"session","session_id":"$A"},"items":[]})"},
      {R"({"type":"scheduled_sends","target":{"kind":2,"session_id":"$A"},"items":[]})",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"scheduled_sends","target":{"kind":"session","agent_id":"$A"},"items":[]})",
       "error: missing field `session_id`"},
      {R"({"type":"scheduled_sends","target":{"agent_id":"$A"},"items":[]})",
       "error: missing field `kind`"},
      {R"({"type":"scheduled_sends","target":"agent","items":[]})",
       "error: invalid type: string \"agent\", expected internally tagged enum ScheduleTarget"},
      // A send with only its required keys: no delay, and the absent times and error left out.
      {R"({"type":"scheduled_sends","target":{"kind":"agent","agent_id":"$A"},"items":[{$SEND}]})",
       R"({"type":"scheduled_sends","target":{"kind":"agent","agent_id":"$A"},"items":[{"id":"$C",)"
       R"("target":{"kind":"agent","agent_id":"$A"},"text":"hi","trigger":{"kind":"at","at":"$T"},"delay_seconds":0,)"
       R"("press_enter":true,"wait_idle":false,"state":"pending","created_at":"$T","updated_at":"$T"}]})"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{$SEND,"state":{"missed":null},"delay_seconds":300,)"
       R"("trigger":{"kind":"when_idle","target":{"kind":"chat","chat_id":"$B"}},"error":"","fire_at":null}]})",
       "error: duplicate field `state`"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"id":"$C","target":["session","$B"],"text":"hi",)"
       R"("trigger":{"kind":"when_idle","target":{"kind":"chat","chat_id":"$B"}},"press_enter":false,"wait_idle":true,)"
       R"("state":{"missed":null},"delay_seconds":300,"error":"","fire_at":null,"created_at":"$T","updated_at":"$T"}]})",
       R"({"type":"scheduled_sends","target":{"kind":"agent","agent_id":"$A"},"items":[{"id":"$C",)"
       R"("target":{"kind":"session","session_id":"$B"},"text":"hi","trigger":{"kind":"when_idle","target":{"kind":"agent","agent_id":"$B"}},)"
       R"("delay_seconds":300,"press_enter":false,"wait_idle":true,"state":"missed","error":"","created_at":"$T","updated_at":"$T"}]})"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"id":"$C","target":["session","$B"],"text":"hi","trigger":["at","$T"]}]})",
       "error: missing field `press_enter`"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[["$C",["session","$B"],"hi",["at","$T"]]]})",
       "error: invalid length 6, expected struct ScheduledSend with 13 elements"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{$SEND,"x":1,"delay_seconds":-1}]})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"state":"sent"}]})",
       "error: unknown variant `sent`, expected one of `pending`, `waiting`, `missed`, `expired`, "
       "`failed`"},
      // Triggers.
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"trigger":["usage_reset","weekly"]}]})",
       "error: invalid length 1, expected struct variant ScheduleTrigger::UsageReset with 2 "
       "elements"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"trigger":{"kind":"usage_reset","window":"daily"}}]})",
       "error: unknown variant `daily`, expected `session` or `weekly`"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"trigger":{"kind":"when_idle","target":null}}]})",
       "error: invalid type: null, expected internally tagged enum ScheduleTarget"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"trigger":["at"]}]})",
       "error: invalid length 0, expected struct variant ScheduleTrigger::At with 1 element"},
      {R"({"type":"scheduled_sends","target":["agent","$A"],"items":[{"trigger":{"kind":"later"}}]})",
       "error: unknown variant `later`, expected one of `at`, `usage_reset`, `when_idle`, "
       "`when_exits`"},
  };
  expect_marked(read_and_write, marks(), cases);
}

TEST(AgentConversationMessages, RequestsWrittenAsSent) {
  const MessageCase cases[] = {
      // No view context is written as null; empty lists as [].
      {R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":[],"files":[]})",
       R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":[],"files":[],"view_context":null})"},
      // A view context keeps all six keys, and the application's node as null.
      {R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":["n"],"files":[{"upload_id":"$B","name":"f.png"}],)"
       R"("view_context":{"zoom":2,"route":"r","title":"t","app":["v","p","f"],"entities":[["k","i","l"]]}})",
       R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":["n"],"files":[{"name":"f.png","upload_id":"$B"}],)"
       R"("view_context":{"route":"r","title":"t","entities":[{"kind":"k","id":"i","label":"l"}],"details":"","commands":[],)"
       R"("app":{"version":"v","platform":"p","form_factor":"f","connected_node":null}}})"},
      {R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":[],"files":[],"view_context":{"route":"r","title":"t"}})",
       "error: missing field `app`"},
      {R"({"type":"send_agent_message","agent_id":"$A","text":"hi","linked_notes":[],"files":[],"view_context":["r","t",[],"",[]]})",
       "error: invalid length 5, expected struct ViewContext with 6 elements"},
      {R"({"type":"approve_agent_permissions","agent_id":"$A","request_ids":["p1"],"answers":{},"remember":false})",
       R"({"type":"approve_agent_permissions","agent_id":"$A","request_ids":["p1"],"answers":{},"remember":false})"},
      {R"({"type":"approve_agent_permissions","agent_id":"$A","request_ids":[],"answers":{"q2":{"b":"2","a":"1"},"q1":{}},"remember":true})",
       R"({"type":"approve_agent_permissions","agent_id":"$A","request_ids":[],"answers":{"q1":{},"q2":{"a":"1","b":"2"}},"remember":true})"},
      {R"({"type":"open_agent_in_tui","agent_id":"$A"})",
       R"({"type":"open_agent_in_tui","agent_id":"$A","cols":null,"rows":null})"},
      {R"({"type":"run_agent_shell","agent_id":"$A","command":"make","cols":80,"rows":24})",
       R"({"type":"run_agent_shell","agent_id":"$A","command":"make","cols":80,"rows":24})"},
      {R"({"type":"list_agent_start_conversations","request_id":"$A","provider":"claude","workspace_kind":"notes"})",
       R"({"type":"list_agent_start_conversations","request_id":"$A","node_id":null,"project_id":null,"provider":"claude","workspace_kind":"notes"})"},
      {R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":"applied"}})",
       R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":"applied","detail":null}})"},
      {R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":["declined"]})",
       R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":"declined","detail":null}})"},
      {R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":{"failed":null},"detail":"x"}})",
       R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":"failed","detail":"x"}})"},
      {R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":{"status":"done"}})",
       "error: unknown variant `done`, expected one of `applied`, `declined`, `failed`"},
      {R"({"type":"resolve_assistant_action","agent_id":"$A","action_id":"$B","outcome":[]})",
       "error: invalid length 0, expected struct AssistantActionOutcome with 2 elements"},
      // A draft's flags default to true; a missing expiry is left out.
      {R"({"type":"schedule_send","target":{"kind":"session","session_id":"$A"},"draft":["hi",["when_exits","$A"]]})",
       R"({"type":"schedule_send","target":{"kind":"session","session_id":"$A"},"draft":{"text":"hi",)"
       R"("trigger":{"kind":"when_exits","session_id":"$A"},"delay_seconds":0,"press_enter":true,"wait_idle":true}})"},
      {R"({"type":"update_scheduled_send","target":{"kind":"agent","agent_id":"$A"},"id":"$B","draft":{"text":"t",)"
       R"("trigger":{"kind":"usage_reset","window":"weekly","resets_at":"$T"},"expires_at":"$T","press_enter":false}})",
       R"({"type":"update_scheduled_send","target":{"kind":"agent","agent_id":"$A"},"id":"$B","draft":{"text":"t",)"
       R"("trigger":{"kind":"usage_reset","window":"weekly","resets_at":"$T"},"delay_seconds":0,"expires_at":"$T","press_enter":false,"wait_idle":true}})"},
      // A teammate with only the required fields.
      {R"({"type":"spawn_teammate_agent","worktree":false,"prompt":"p","name":"n","lead_agent_id":"$A"})",
       R"({"type":"spawn_teammate_agent","lead_agent_id":"$A","name":"n","prompt":"p","worktree":false})"},
      {R"({"type":"spawn_teammate_agent","lead_agent_id":"$A","name":"n","role":"r","provider":"codex","model":"m","prompt":"p","worktree":true})",
       R"({"type":"spawn_teammate_agent","lead_agent_id":"$A","name":"n","role":"r","provider":"codex","model":"m","prompt":"p","worktree":true})"},
      {R"({"type":"add_agent_attachments","agent_id":"$A","items":[{"node_id":null,"path":"/p","kind":"dir"}],"workspace_default":true})",
       R"({"type":"add_agent_attachments","agent_id":"$A","items":[{"node_id":null,"node_label":null,"path":"/p","kind":"dir"}],"workspace_default":true})"},
      {R"({"type":"add_agent_attachments","agent_id":"$A","items":[{"kind":"folder"}],"workspace_default":true})",
       "error: unknown variant `folder`, expected `file` or `dir`"},
      {R"({"type":"add_agent_attachments","agent_id":"$A","items":[{}],"workspace_default":true})",
       "error: missing field `path`"},
      {R"({"type":"deliver_report_to_agent","agent_id":"$A","report_id":"$B","title":"t","text":"x"})",
       R"({"type":"deliver_report_to_agent","agent_id":"$A","report_id":"$B","report_node_id":null,"title":"t","text":"x"})"},
  };
  expect_marked(read_and_write_client, marks(), cases);
}

TEST(AgentConversationMessages, AssistantActions) {
  const MessageCase cases[] = {
      {R"({"task_id":"$A","type":"run_task"})", R"({"type":"run_task","task_id":"$A"})"},
      {R"({"type":"open_view"})", "error: missing field `route`"},
      {R"({"type":"start_session"})",
       R"({"type":"start_session","project_id":null,"node_id":null,"working_dir":null,"name":null})"},
      // The older tag is read and the own tag written; members no variant knows are dropped.
      {R"({"type":"start_chat","prompt":"hello","summary":"s"})",
       R"({"type":"start_agent","project_id":null,"node_id":null,"working_dir":null,"provider":null,"title":null,"prompt":"hello"})"},
      {R"({"type":"Run_task","task_id":"$A"})",
       "error: unknown variant `Run_task`, expected one of `open_view`, `create_task`, "
       "`update_reports`, "
       "`set_node_defaults`, `update_task`, `update_factory_project`, `create_factory_user`, "
       "`run_task`, `delete_task`, `start_session`, `start_agent`, `start_chat`, "
       "`submit_feedback`"},
      {R"({"type":7})", "error: invalid type: integer `7`, expected variant identifier"},
      {R"("run_task")",
       "error: invalid type: string \"run_task\", expected internally tagged enum AssistantAction"},
      // A missing flag is false but null is refused; a null project is none, written as null,
      // while a missing run-as user is left out.
      {R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"make"},"working_dir":"/w",)"
       R"("schedule":{"type":"cron","expression":"0 * * * *"},"project_id":null})",
       R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"make"},"working_dir":"/w",)"
       R"("schedule":{"type":"cron","expression":"0 * * * *"},"project_id":null,"notify_on_failure":false})"},
      {R"({"type":"create_task","name":"n","notify_on_failure":null})",
       "error: invalid type: null, expected a boolean"},
      // Lists default to empty; the three marks stay absent, which is not false.
      {R"({"type":"update_reports","report_ids":["$A"]})",
       R"({"type":"update_reports","report_ids":["$A"],"read":null,"pinned":null,"archived":null,"add_tags":[],"remove_tags":[]})"},
      {R"({"type":"update_task","task_id":"$A","name":"n"})",
       R"({"type":"update_task","task_id":"$A","name":"n","executor":null,"working_dir":null,"schedule":null,)"
       R"("timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,)"
       R"("notify_on_failure":null,"pause":null})"},
      {R"({"type":"update_factory_project","project_id":"$A","paused":true})",
       R"({"type":"update_factory_project","project_id":"$A","paused":true})"},
      {R"({"type":"update_factory_project","project_id":"$A","wip_limit":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      // Feedback kinds by name or by position.
      {R"({"type":"submit_feedback","kind":1,"title":"t","body":"b"})",
       R"({"type":"submit_feedback","kind":"idea","title":"t","body":"b","include_diagnostics":false})"},
      {R"({"type":"submit_feedback","kind":3,"title":"t","body":"b"})",
       "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"submit_feedback","kind":"praise","title":"t","body":"b"})",
       "error: unknown variant `praise`, expected one of `bug`, `idea`, `question`"},
      // The array form.
      {R"(["delete_task","$A"])", R"({"type":"delete_task","task_id":"$A"})"},
      {R"(["delete_task"])",
       "error: invalid length 0, expected struct variant AssistantAction::DeleteTask with 1 "
       "element"},
      {R"(["delete_task","$A",1])", "error: invalid length 2, expected fewer elements in array"},
      {"[]", "error: missing field `type`"},
  };
  expect_marked(read_value_and_write<proto::AssistantAction>, marks(), cases);
}

TEST(AgentConversationMessages, ProposedActionTravelsAsRead) {
  const MessageCase cases[] = {
      {R"({"type":"propose_assistant_action","agent_id":"$A","summary":"Run it?","action":{"type":"run_task","task_id":"$B","note":1}})",
       R"({"type":"propose_assistant_action","agent_id":"$A","action":{"type":"run_task","task_id":"$B"},"summary":"Run it?"})"},
      {R"({"type":"propose_assistant_action","agent_id":"$A","summary":"s","action":{"type":"create_task","name":"n",)"
       R"("executor":{"kind":"agent","provider":"claude","prompt":"p","continue_chat":true},"working_dir":"/w","schedule":{"type":"one_shot"}}})",
       R"({"type":"propose_assistant_action","agent_id":"$A","action":{"type":"create_task","name":"n",)"
       R"("executor":{"kind":"agent","provider":"claude","model":null,"effort":null,"prompt":"p","continue_agent":true},)"
       R"("working_dir":"/w","schedule":{"type":"one_shot"},"project_id":null,"notify_on_failure":false},"summary":"s"})"},
  };
  expect_marked(read_and_write_client, marks(), cases);
}

// Every other request of the family, its keys given in reverse: written back in the order of
// its fields.
TEST(AgentConversationMessages, FieldOrderOfTheOtherRequests) {
  const MessageCase cases[] = {
      {R"({"agent_id":"$A","type":"stop_agent"})", R"({"type":"stop_agent","agent_id":"$A"})"},
      {R"({"agent_id":"$A","type":"interrupt_agent"})",
       R"({"type":"interrupt_agent","agent_id":"$A"})"},
      {R"({"task_id":"t1","agent_id":"$A","type":"stop_agent_subagent"})",
       R"({"type":"stop_agent_subagent","agent_id":"$A","task_id":"t1"})"},
      {R"({"agent_id":"$A","type":"retry_agent_turn"})",
       R"({"type":"retry_agent_turn","agent_id":"$A"})"},
      {R"({"handoff":true,"agent_id":"$A","type":"start_fresh_agent"})",
       R"({"type":"start_fresh_agent","agent_id":"$A","handoff":true})"},
      {R"({"data":"y\n","run_id":"$B","agent_id":"$A","type":"agent_shell_input"})",
       R"({"type":"agent_shell_input","agent_id":"$A","run_id":"$B","data":"y\n"})"},
      {R"({"run_id":"$B","agent_id":"$A","type":"cancel_agent_shell"})",
       R"({"type":"cancel_agent_shell","agent_id":"$A","run_id":"$B"})"},
      {R"({"attachment_ids":["$B"],"agent_id":"$A","type":"remove_agent_attachments"})",
       R"({"type":"remove_agent_attachments","agent_id":"$A","attachment_ids":["$B"]})"},
      {R"({"refresh":false,"agent_id":"$A","type":"get_agent_attachment_statuses"})",
       R"({"type":"get_agent_attachment_statuses","agent_id":"$A","refresh":false})"},
      {R"({"agent_id":"$A","type":"get_agent_workspace_instructions"})",
       R"({"type":"get_agent_workspace_instructions","agent_id":"$A"})"},
      {R"({"content":"c","agent_id":"$A","type":"set_agent_workspace_instructions"})",
       R"({"type":"set_agent_workspace_instructions","agent_id":"$A","content":"c"})"},
      {R"({"agent_id":"$A","type":"list_resumable_conversations"})",
       R"({"type":"list_resumable_conversations","agent_id":"$A"})"},
      {R"({"agent_id":"$A","type":"get_agent_account"})",
       R"({"type":"get_agent_account","agent_id":"$A"})"},
      {R"({"offset":4096,"path":"p","agent_id":"$A","type":"read_agent_workspace_file"})",
       R"({"type":"read_agent_workspace_file","agent_id":"$A","path":"p","offset":4096})"},
      {R"({"node_id":null,"path":"p","agent_id":"$A","type":"read_agent_context_file"})",
       R"({"type":"read_agent_context_file","agent_id":"$A","path":"p","node_id":null})"},
      {R"({"agent_id":"$A","type":"list_agent_context"})",
       R"({"type":"list_agent_context","agent_id":"$A"})"},
      {R"({"text":"t","to_agent_id":"$B","from_agent_id":"$A","type":"send_agent_from_agent"})",
       R"({"type":"send_agent_from_agent","from_agent_id":"$A","to_agent_id":"$B","text":"t"})"},
      {R"({"agent_id":"$B","from_agent_id":"$A","type":"notify_when_agent_idle"})",
       R"({"type":"notify_when_agent_idle","from_agent_id":"$A","agent_id":"$B"})"},
      {R"({"last_n":5,"agent_id":"$A","type":"read_agent_tail"})",
       R"({"type":"read_agent_tail","agent_id":"$A","last_n":5})"},
      {R"({"target":{"kind":"agent","agent_id":"$A"},"type":"list_scheduled_sends"})",
       R"({"type":"list_scheduled_sends","target":{"kind":"agent","agent_id":"$A"}})"},
      {R"({"id":"$B","target":{"kind":"session","session_id":"$A"},"type":"send_scheduled_now"})",
       R"({"type":"send_scheduled_now","target":{"kind":"session","session_id":"$A"},"id":"$B"})"},
      {R"({"id":"$B","target":{"kind":"agent","agent_id":"$A"},"type":"cancel_scheduled_send"})",
       R"({"type":"cancel_scheduled_send","target":{"kind":"agent","agent_id":"$A"},"id":"$B"})"},
      {R"({"lead_agent_id":"$A","type":"stop_agent_team"})",
       R"({"type":"stop_agent_team","lead_agent_id":"$A"})"},
      {R"({"agent_id":"$B","lead_agent_id":"$A","type":"close_teammate_agent"})",
       R"({"type":"close_teammate_agent","lead_agent_id":"$A","agent_id":"$B"})"},
  };
  expect_marked(read_and_write_client, marks(), cases);
}

}  // namespace
}  // namespace korvel::testing
