/*
 * Checks how agent records, workspaces, read marks, the change history, tool server lists and the
 * requests around them are read from JSON and written again. Each table pairs an input with the
 * text written back or with an error line, and expect_marked runs it with read_and_write for
 * replies or read_and_write_client for requests. The agent record is tested first for what it
 * accepts and then for what it refuses, and both tables build on the shared "$AMIN" and "$AOUT". A
 * new field of that record can therefore touch those marks as well as the cases here. No state
 * passes from one test to the next.
 */
#include "tests/protocol/agent_marks.h"

namespace korvel::testing {
namespace {

// The tables of this file need no marks of their own. "$AMIN" is the inside of an object without
// its braces, so a case can put further keys after it, as in {$AMIN,"model":null}, or before it.
// "$AOUT" has its braces and is used as a whole value. Writing {$AOUT} or a bare $AMIN would give
// text that is not valid JSON.
std::vector<Mark> marks() {
  // In the shared list "$AMIN" and "$AOUT" stand ahead of "$A", which is the start of both names,
  // and their own texts contain "$A" and "$T". Replaced in that order, {$AMIN} first becomes the
  // ten keys and then receives its id and times. With "$A" first, "$AMIN" would turn into an id
  // followed by "MIN".
  return agent_marks();
}

// Three different inputs lead to the same "$AOUT": the ten keys alone, the ten keys with a null
// "model", a null "team" and an unknown "note", and the array of 32 elements. For these optional
// fields null and absent thus read alike. The unknown key is skipped whatever the shape of its
// value, here an array with an object inside.
TEST(AgentMessages, AgentRecordReadAndWrittenAgain) {
  // The full record is not written back as it was given. The provider {"opencode":{}} is the map
  // form of a plain name and comes out as "opencode". The answer time of 12:30 at +02:00 is 10:30
  // in UTC, which is exactly "$T". The subagent's "background" and the owner's "team_shared" were
  // not given and are written as false. An empty "mcp_servers" stays [], which is a different
  // value from the null it has in "$AOUT".
  const MessageCase cases[] = {
      // The ten required keys alone: optional fields absent (most written as null, project,
      // owner, factory links, layout slot and team left out), lists empty (subagents left out),
      // "accept_agent_messages" true.
      {R"({"type":"agent_created","agent":{$AMIN}})", R"({"type":"agent_created","agent":$AOUT})"},
      {R"({"type":"agent_updated","agent":{$AMIN,"model":null,"team":null,"note":[1,{"x":2}]}})",
       R"({"type":"agent_updated","agent":$AOUT})"},
      // Every field given; nested records keep their own presence rules ("node_id" of an
      // attachment and the factory link's ids as null; the team's role, a background task's
      // description and an owner's unset keys left out). The time is held in UTC; the older keys
      // of the team's lead and of "accept_agent_messages" are written under their own keys.
      {R"({"type":"agent_list","agents":[{"pinned_node_id":"$B","runtime_node_id":"$C","id":"$A",)"
       R"("project_id":"$B","title":"t","provider":{"opencode":{}},"model":"m","permission_mode":"plan",)"
       R"("effort":"high","mcp_servers":[],"run_as_user":"u","workspace_kind":"project","workspace_dir":"/w",)"
       R"("session_id":"$C","attachments":[{"id":"$B","node_label":"n","path":"/p","kind":"dir","added_at":"$T"}],)"
       R"("is_working":true,"awaiting_input":false,"limit_waiting":true,)"
       R"("background_tasks":[{"task_id":"b1","kind":"shell"}],)"
       R"("subagents":[{"tool_use_id":"tu","status":"idle"}],"last_answer_at":"2025-01-15T12:30:00+02:00",)"
       R"("read_at":"$T","owner":{"user":"ann"},"factory_project_id":"$C","layout_slot":"$A",)"
       R"("report_tags":["x"],"report_auto_deliver":true,"factory":{"item_id":"$A"},)"
       R"("team":{"lead_chat_id":"$B","name":"w1"},"accept_chat_messages":false,"created_at":"$T","updated_at":"$T"}]})",
       R"({"type":"agent_list","agents":[{"pinned_node_id":"$B","runtime_node_id":"$C","id":"$A",)"
       R"("project_id":"$B","title":"t","provider":"opencode","model":"m","permission_mode":"plan",)"
       R"("effort":"high","mcp_servers":[],"run_as_user":"u","workspace_kind":"project","workspace_dir":"/w",)"
       R"("session_id":"$C","attachments":[{"id":"$B","node_id":null,"node_label":"n","path":"/p","kind":"dir","added_at":"$T"}],)"
       R"("is_working":true,"awaiting_input":false,"limit_waiting":true,)"
       R"("background_tasks":[{"task_id":"b1","kind":"shell"}],)"
       R"("subagents":[{"tool_use_id":"tu","background":false,"status":"idle"}],"last_answer_at":"$T",)"
       R"("read_at":"$T","owner":{"user":"ann","team_shared":false},"factory_project_id":"$C","layout_slot":"$A",)"
       R"("report_tags":["x"],"report_auto_deliver":true,)"
       R"("factory":{"account_id":null,"project_id":null,"item_id":"$A"},)"
       R"("team":{"lead_agent_id":"$B","name":"w1"},"accept_agent_messages":false,"created_at":"$T","updated_at":"$T"}]})"},
      {R"({"type":"agent_list","agents":[]})", R"({"type":"agent_list","agents":[]})"},
      // Array form: "model" (6), "session_id" (13), "last_answer_at" (20) and "read_at" (21) must
      // have their elements; every other optional or defaulted field may be left off the end.
      {R"({"type":"agent_created","agent":[null,null,"$A",null,"t","codex",null,null,null,null,null,)"
       R"("dedicated","/w",null,[],false,true,false,[],[],null,null,null,null,null,[],false,null,null,true,"$T","$T"]})",
       R"({"type":"agent_created","agent":$AOUT})"},
  };
  // Positions in the array form count from 0 in field order, from "pinned_node_id" at 0 to
  // "updated_at" at 31. A field that the object form leaves out when unset still has its place:
  // the project is the null at 3 and the subagents are the empty list at 19. A field inserted in
  // the middle shifts each later element of that array, and with it the lengths expected in the
  // error table that follows.
  expect_marked(read_and_write, marks(), cases);
}

// Missing fields are reported after the object has ended, the first required one in field order.
// {} names "id" although "pinned_node_id" and "runtime_node_id" come before it, because those two
// are optional; once "id" is given, "title" is next. A bad value fails earlier, when it is read,
// so {"is_working":1} needs no other key to reach its error and does not complain about the
// missing "id".
TEST(AgentMessages, AgentRecordErrors) {
  // Cases about a bad value of a required key use a bare object instead of "$AMIN". That mark
  // already holds keys such as "provider" and "created_at", and a second one is refused as a
  // duplicate before its value is read, as the "copilot" case shows: it does not get as far as the
  // unknown name. Optional keys such as "limit_waiting" are not in the mark, so they can be added
  // behind it. Names are matched with their case, so "Claude" and "File" are unknown.
  const MessageCase cases[] = {
      {R"({"type":"agent_created","agent":{}})", "error: missing field `id`"},
      {R"({"type":"agent_created","agent":{"id":"$A","provider":"claude"}})",
       "error: missing field `title`"},
      // "background_tasks" is required while the other lists are not.
      {R"({"type":"agent_created","agent":{"id":"$A","title":"t","provider":"codex","workspace_kind":"common",)"
       R"("workspace_dir":"/w","is_working":false,"awaiting_input":false,"created_at":"$T","updated_at":"$T"}})",
       "error: missing field `background_tasks`"},
      // Both names of "accept_agent_messages", whichever comes second.
      {R"({"type":"agent_created","agent":{$AMIN,"accept_agent_messages":true,"accept_chat_messages":true}})",
       "error: duplicate field `accept_agent_messages`"},
      {R"({"type":"agent_created","agent":{"accept_chat_messages":true,$AMIN,"accept_agent_messages":true}})",
       "error: duplicate field `accept_agent_messages`"},
      // A repeated key fails as a duplicate before its second value is looked at.
      {R"({"type":"agent_created","agent":{$AMIN,"title":5}})", "error: duplicate field `title`"},
      // Defaults apply only to a missing key; null is refused.
      {R"({"type":"agent_created","agent":{$AMIN,"limit_waiting":null}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"agent_created","agent":{$AMIN,"attachments":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"agent_created","agent":{$AMIN,"provider":"copilot"}})",
       "error: duplicate field `provider`"},
      {R"({"type":"agent_created","agent":{"provider":"Claude"}})",
       "error: unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"type":"agent_created","agent":{"provider":{}}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"agent_created","agent":{"provider":3}})",
       "error: invalid type: integer `3`, expected string or map"},
      {R"({"type":"agent_created","agent":{"workspace_kind":"shared"}})",
       "error: unknown variant `shared`, expected one of `dedicated`, `common`, `notes`, "
       "`assistant`, "
       "`project`"},
      {R"({"type":"agent_created","agent":{"is_working":1}})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"agent_created","agent":{"created_at":"yesterday"}})",
       "error: input contains invalid characters"},
      // Array form: too short before a required element, and one too long.
      {R"({"type":"agent_created","agent":[]})",
       "error: invalid length 2, expected struct AgentInfo with 32 elements"},
      {R"({"type":"agent_created","agent":[null,null,"$A"]})",
       "error: invalid length 4, expected struct AgentInfo with 32 elements"},
      {R"({"type":"agent_created","agent":[null,null,"$A",null,"t","codex"]})",
       "error: invalid length 6, expected struct AgentInfo with 32 elements"},
      {R"({"type":"agent_created","agent":[null,null,"$A",null,"t","codex",null]})",
       "error: invalid length 11, expected struct AgentInfo with 32 elements"},
      {R"({"type":"agent_created","agent":[null,null,"$A",null,"t","codex",null,null,null,null,null,)"
       R"("dedicated","/w",null,[],false,true,false,[],[],null,null,null,null,null,[],false,null,null,true,"$T","$T",1]})",
       "error: invalid length 33, expected 32 elements in sequence"},
      {R"({"type":"agent_created","agent":"a"})",
       "error: invalid type: string \"a\", expected struct AgentInfo"},
      // Nested records fail the whole message with their own texts.
      {R"({"type":"agent_created","agent":{"background_tasks":[{"task_id":"b","kind":"process"}]}})",
       "error: unknown variant `process`, expected one of `shell`, `agent`, `other`"},
      {R"({"type":"agent_created","agent":{$AMIN,"subagents":[{"tool_use_id":"t","status":"done"}]}})",
       "error: unknown variant `done`, expected one of `running`, `idle`, `completed`, `failed`, "
       "`stopped`"},
      {R"({"type":"agent_created","agent":{$AMIN,"attachments":[{"id":"$B","node_label":"n","path":"/p","kind":"File","added_at":"$T"}]}})",
       "error: unknown variant `File`, expected `file` or `dir`"},
      {R"({"type":"agent_created","agent":{$AMIN,"attachments":[["$B"]]}})",
       "error: invalid length 2, expected struct AgentAttachment with 6 elements"},
      {R"({"type":"agent_created","agent":{$AMIN,"factory":["$B"]}})",
       "error: invalid length 2, expected struct AgentFactoryLink with 3 elements"},
      {R"({"type":"agent_created","agent":{$AMIN,"team":{"lead_agent_id":"$B","lead_chat_id":"$B","name":"n"}}})",
       "error: duplicate field `lead_agent_id`"},
  };
  // The short arrays report the first position that can be neither read nor filled in. [] skips
  // the two optional node ids and stops at "id", position 2. Three elements pass over the project
  // at 3 and stop at "title", 4. Six stop at 6, since "model" must have an element; with it given,
  // 7 to 10 are filled in and "workspace_kind" at 11 is missing. Nested records count for
  // themselves: a factory link of ["$B"] has its account, may lack its project at 1 and fails at
  // "item_id", 2.
  expect_marked(read_and_write, marks(), cases);
}

// A field that may be missing does not have to accept null. "removed" is false when absent, yet a
// null is refused, and the lists of workspaces and marks refuse null as well. The "node_id" of a
// change entry is of the other sort: it may be absent and is then written as null. A sender that
// fills unset fields with null therefore works for some of these keys and fails the whole message
// for others.
TEST(AgentMessages, WorkspacesReadMarksAndChangeHistory) {
  // Defaults at the end of an array let it stop early, those in the middle only move the error on.
  // A workspace of seven elements is read, because only "removed" at 7 is left over. One of four
  // elements may lack its project at 4 but not "created_at", so the length is 5. A read mark of
  // ["k"] skips the fingerprint at 1 and fails at 2. A change entry of nine elements fails at 9,
  // as "restorable" has no default.
  const MessageCase cases[] = {
      {R"({"type":"agent_deleted","agent_id":"$A","extra":1})",
       R"({"type":"agent_deleted","agent_id":"$A"})"},
      {R"({"type":"agent_deleted","agent_id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      // A workspace without a project leaves the key out; "removed" is always written.
      {R"({"type":"agent_workspace_saved","workspace":{"id":"$A","name":"w","node_id":"$B","dir":"/d","created_at":"$T","updated_at":"$T"}})",
       R"({"type":"agent_workspace_saved","workspace":{"id":"$A","name":"w","node_id":"$B","dir":"/d","created_at":"$T","updated_at":"$T","removed":false}})"},
      {R"({"type":"agent_workspace_list","workspaces":[["$A","w","$B","/d","$C","$T","$T"]]})",
       R"({"type":"agent_workspace_list","workspaces":[{"id":"$A","name":"w","node_id":"$B","dir":"/d","project_id":"$C","created_at":"$T","updated_at":"$T","removed":false}]})"},
      {R"({"type":"agent_workspace_list","workspaces":[["$A","w","$B","/d"]]})",
       "error: invalid length 5, expected struct AgentWorkspaceRecord with 8 elements"},
      {R"({"type":"agent_workspace_list","workspaces":[{"id":"$A","name":"w","node_id":"$B","dir":"/d","created_at":"$T","updated_at":"$T","removed":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"agent_workspace_list","workspaces":null})",
       "error: invalid type: null, expected a sequence"},
      // Read marks: the fingerprint is written as null when there is none.
      {R"({"type":"read_mark_list","marks":[{"key":"k","updated_at":"$T"},["k2","f","$T"]]})",
       R"({"type":"read_mark_list","marks":[{"key":"k","fingerprint":null,"updated_at":"$T"},{"key":"k2","fingerprint":"f","updated_at":"$T"}]})"},
      {R"({"type":"read_marks_changed","marks":[]})",
       R"({"type":"read_marks_changed","marks":[]})"},
      {R"({"type":"read_marks_changed","marks":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"read_mark_list","marks":[["k"]]})",
       "error: invalid length 2, expected struct ReadMark with 3 elements"},
      // Change history: "unreachable_nodes" is required even when "entries" is there.
      {R"({"type":"change_history","entries":[{"id":"$A","at":-5,"kind":"chat_workspace","action":"pre_update",)"
       R"("target_id":"t","target_name":"n","actor":"a","summary":"s","restorable":true}],"unreachable_nodes":["$B"]})",
       R"({"type":"change_history","entries":[{"id":"$A","node_id":null,"at":-5,"kind":"chat_workspace","action":"pre_update",)"
       R"("target_id":"t","target_name":"n","actor":"a","summary":"s","restorable":true}],"unreachable_nodes":["$B"]})"},
      {R"({"type":"change_history","entries":[]})", "error: missing field `unreachable_nodes`"},
      {R"({"type":"change_history","entries":[],"unreachable_nodes":["node-1"]})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"change_history","entries":[["$A",null,1,"task","updated","t","n","a","s"]],"unreachable_nodes":[]})",
       "error: invalid length 9, expected struct ChangeEntry with 10 elements"},
      {R"({"type":"change_history","entries":[{"id":"$A","kind":"task"}],"unreachable_nodes":[]})",
       "error: missing field `at`"},
      {R"({"type":"change_history","entries":[{"at":1.5}],"unreachable_nodes":[]})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"change_history","entries":[{"kind":"workspace"}],"unreachable_nodes":[]})",
       "error: unknown variant `workspace`, expected one of `config`, `node`, `project`, `task`, "
       "`chat_workspace`, `team`, `ssh_connection`"},
      // The detail's texts have no default in the array form.
      {R"({"type":"change_entry_detail","detail":{"entry":["$A","$B",0,"config","restored","t","n","a","s",false]},"x":1})",
       R"({"type":"change_entry_detail","detail":{"entry":{"id":"$A","node_id":"$B","at":0,"kind":"config","action":"restored",)"
       R"("target_id":"t","target_name":"n","actor":"a","summary":"s","restorable":false},"before":null,"after":null}})"},
      {R"({"type":"change_entry_detail","detail":[["$A","$B",0,"config","restored","t","n","a","s",false]]})",
       "error: invalid length 1, expected struct ChangeEntryDetail with 3 elements"},
      {R"({"type":"change_entry_detail","detail":5})",
       "error: invalid type: integer `5`, expected struct ChangeEntryDetail"},
      {R"({"type":"change_restored","id":"$A","ok":true,"message":"done","restart_required":false})",
       R"({"type":"change_restored","id":"$A","ok":true,"message":"done","restart_required":false})"},
      {R"({"type":"change_restored","id":"$A","ok":1,"message":"m","restart_required":false})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"change_restored","id":"$A","ok":true,"message":null,"restart_required":false})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"change_restored","id":"$A","ok":true,"message":"m"})",
       "error: missing field `restart_required`"},
      {R"(["change_restored","$A",true,"m"])",
       "error: invalid length 3, expected struct variant ServerMessage::ChangeRestored with 4 "
       "elements"},
      // Tool servers.
      {R"({"type":"mcp_server_list","servers":[{"name":"gh","scope":"workspace","transport":"stdio","detail":"d"}]})",
       R"({"type":"mcp_server_list","servers":[{"name":"gh","scope":"workspace","transport":"stdio","detail":"d"}]})"},
      {R"({"type":"mcp_server_list","servers":[{"name":"gh","scope":"workspaces","transport":"stdio","detail":"d"}]})",
       "error: unknown variant `workspaces`, expected one of `user`, `project`, `workspace`"},
      {R"({"type":"mcp_server_list","servers":[{"name":"gh","scope":"user","transport":"stdio"}]})",
       "error: missing field `detail`"},
      {R"({"type":"mcp_server_list","servers":{}})",
       "error: invalid type: map, expected a sequence"},
      // The agent list in array form: one element, not none and not two.
      {R"(["agent_list",[]])", R"({"type":"agent_list","agents":[]})"},
      {R"(["agent_list"])",
       "error: invalid length 0, expected struct variant ServerMessage::AgentList with 1 element"},
      {R"(["agent_list",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
  };
  // An optional text can behave differently in the two forms. As an object, the change detail may
  // lack "before" and "after", and both are written as null; as an array with the entry alone it
  // fails at length 1. The fingerprint of a read mark may be left out in either form. The object
  // form therefore does not tell what the array form accepts, and each needs its own case. The
  // "at" of an entry is a signed whole number: -5 and 0 are read, 1.5 is not.
  expect_marked(read_and_write, marks(), cases);
}

// The two "create_agent" cases mark the ends of the range: one gives just a few keys, the other
// most of them, in the reverse of the written order. Together they show which unset keys disappear
// and which stay as null, and where the optional ones are slotted in. Nested records follow their
// own rules: an attachment given by path and kind gains a null "node_id" and "node_label", and an
// owner with a device gains "team_shared" as false.
TEST(AgentMessages, RequestsWrittenAsSent) {
  // Agent settings are written whole: {} comes back with seven keys, so the text no longer shows
  // which of them the sender had set. For "mcp_servers" the empty list and null are kept apart, []
  // staying [] and an absent key becoming null. Not each "node_id" is a UUID: "restore_change"
  // accepts "n1", while the "node_id" of a saved workspace is given as an id in these tables. The
  // "seq" of a preload may be negative, as the -1 shows.
  const MessageCase cases[] = {
      // With no project, owner, factory project, conversation and layout slot those keys are
      // left out, while the unset settings are written as null and the attachments as [].
      {R"({"type":"create_agent","title":"t","provider":"claude","workspace_kind":"common","attachments":[]})",
       R"({"type":"create_agent","pinned_node_id":null,"title":"t","provider":"claude","model":null,)"
       R"("permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,"workspace_kind":"common",)"
       R"("workspace_dir":null,"attachments":[]})"},
      // With all of them "owner" comes after "attachments" and before "factory_project_id".
      {R"({"type":"create_agent","layout_slot":"$C","resume_conversation":"c1","factory_project_id":"$B",)"
       R"("owner":{"device":"d"},"attachments":[{"path":"/p","kind":"file"}],"workspace_dir":"/w",)"
       R"("workspace_kind":"dedicated","provider":"codex","project_id":"$A","title":"t","pinned_node_id":"$B"})",
       R"({"type":"create_agent","pinned_node_id":"$B","title":"t","project_id":"$A","provider":"codex","model":null,)"
       R"("permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,"workspace_kind":"dedicated",)"
       R"("workspace_dir":"/w","attachments":[{"node_id":null,"node_label":null,"path":"/p","kind":"file"}],)"
       R"("owner":{"device":"d","team_shared":false},"factory_project_id":"$B","resume_conversation":"c1","layout_slot":"$C"})"},
      {R"({"type":"open_agent","agent_id":"$A"})", R"({"type":"open_agent","agent_id":"$A"})"},
      {R"({"type":"preload_agent","agent_id":"$A","since":{"seq":-1,"entry_id":"$B"}})",
       R"({"type":"preload_agent","agent_id":"$A","since":{"seq":-1,"entry_id":"$B"}})"},
      {R"({"type":"create_workspace_project","request_id":"$A","name":"n"})",
       R"({"type":"create_workspace_project","request_id":"$A","name":"n"})"},
      {R"({"type":"create_agent_workspace","name":"n"})",
       R"({"type":"create_agent_workspace","name":"n","node_id":null,"project_id":null})"},
      {R"({"type":"list_change_history","limit":50})",
       R"({"type":"list_change_history","node_id":null,"kind":null,"limit":50})"},
      {R"({"type":"restore_change","node_id":"n1","id":"$A"})",
       R"({"type":"restore_change","node_id":"n1","id":"$A"})"},
      {R"({"type":"set_read_marks","marks":[{"key":"k"}]})",
       R"({"type":"set_read_marks","marks":[{"key":"k","fingerprint":null}]})"},
      // Settings with nothing set: six nulls and agent messages accepted; the older key is read.
      {R"({"type":"update_agent_settings","agent_id":"$A","settings":{}})",
       R"({"type":"update_agent_settings","agent_id":"$A","settings":{"pinned_node_id":null,"model":null,)"
       R"("permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,"accept_agent_messages":true}})"},
      {R"({"type":"update_agent_settings","agent_id":"$A","settings":{"accept_chat_messages":false,"mcp_servers":[]}})",
       R"({"type":"update_agent_settings","agent_id":"$A","settings":{"pinned_node_id":null,"model":null,)"
       R"("permission_mode":null,"effort":null,"mcp_servers":[],"run_as_user":null,"accept_agent_messages":false}})"},
      // Workspace targets: the older tag is read and the own tag written; "common" is the tag
      // alone; "chat_id" is not a name of "agent_id".
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"agent_id":"$B","kind":"with_chat"}})",
       R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"with_agent","agent_id":"$B"}})"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"common","name":"x"}})",
       R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"common"}})"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":["named","docs"]})",
       R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"named","name":"docs"}})"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"with_chat","chat_id":"$B"}})",
       "error: missing field `agent_id`"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"With_agent"}})",
       "error: unknown variant `With_agent`, expected one of `with_agent`, `with_chat`, `named`, "
       "`common`"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":["named"]})",
       "error: invalid length 0, expected struct variant AgentWorkspaceTarget::Named with 1 "
       "element"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":["named","docs","x"]})",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"move_agent_to_workspace","agent_id":"$A","target":{"kind":"named","name":"docs","name":"other"}})",
       "error: duplicate field `name`"},
      {R"({"type":"list_mcp_servers"})",
       R"({"type":"list_mcp_servers","node_id":null,"agent_id":null,"working_dir":null})"},
      {R"({"type":"list_agents"})", R"({"type":"list_agents"})"},
  };
  // In a workspace target "kind" may come after the fields it governs, and it is written first.
  // The older tag stands for the same variant but brings no older field name with it, so
  // "with_chat" together with "chat_id" still lacks its "agent_id". Extra data is treated by form:
  // {"kind":"common","name":"x"} simply loses the unknown key, while ["named","docs","x"] is
  // refused for its second element after the tag. The tag itself is not counted, so ["named"] has
  // length 0.
  expect_marked(read_and_write_client, marks(), cases);
}

// Every other request of the family, its keys given in reverse: written back in the order of
// its fields.
TEST(AgentMessages, FieldOrderOfTheOtherRequests) {
  // The inputs with fields end with "type" and list the rest backwards, so an implementation that
  // wrote keys in the order it met them would fail each of them. For "relocate_agent_workspace"
  // the input runs "copy_settings", "dir", "agent_id" and the output "agent_id", "dir",
  // "copy_settings". A request with a single field checks only that the tag moves to the front.
  const MessageCase cases[] = {
      {R"({"agent_id":"$A","type":"close_agent"})", R"({"type":"close_agent","agent_id":"$A"})"},
      {R"({"title":"x","agent_id":"$A","type":"rename_agent"})",
       R"({"type":"rename_agent","agent_id":"$A","title":"x"})"},
      {R"({"read_at":"$T","agent_id":"$A","type":"mark_agent_read"})",
       R"({"type":"mark_agent_read","agent_id":"$A","read_at":"$T"})"},
      {R"({"auto_deliver":true,"tags":["a"],"agent_id":"$A","type":"set_agent_report_tags"})",
       R"({"type":"set_agent_report_tags","agent_id":"$A","tags":["a"],"auto_deliver":true})"},
      {R"({"name":"n","agent_id":"$A","type":"rename_agent_workspace"})",
       R"({"type":"rename_agent_workspace","agent_id":"$A","name":"n"})"},
      {R"({"copy_settings":false,"dir":"/d","agent_id":"$A","type":"relocate_agent_workspace"})",
       R"({"type":"relocate_agent_workspace","agent_id":"$A","dir":"/d","copy_settings":false})"},
      {R"({"type":"list_agent_workspaces"})", R"({"type":"list_agent_workspaces"})"},
      {R"({"project_id":"$A","dir":"/d","node_id":"$B","name":"n","id":null,"type":"save_agent_workspace"})",
       R"({"type":"save_agent_workspace","id":null,"name":"n","node_id":"$B","dir":"/d","project_id":"$A"})"},
      {R"({"type":"list_read_marks"})", R"({"type":"list_read_marks"})"},
      {R"({"id":"$A","node_id":null,"type":"get_change_entry"})",
       R"({"type":"get_change_entry","node_id":null,"id":"$A"})"},
      {R"({"id":"$A","type":"delete_agent_workspace"})",
       R"({"type":"delete_agent_workspace","id":"$A"})"},
      {R"({"agent_id":"$A","type":"delete_agent"})", R"({"type":"delete_agent","agent_id":"$A"})"},
  };
  // Two of these requests carry an explicit null that must survive: the "id" of
  // "save_agent_workspace" and the "node_id" of "get_change_entry" are written as null and not
  // left out. Values equal to what a default might be are kept too, as with "copy_settings" given
  // as false. A request that gains a field needs it in both columns, in reversed place on the left
  // and in field order on the right.
  expect_marked(read_and_write_client, marks(), cases);
}

}  // namespace
}  // namespace korvel::testing
