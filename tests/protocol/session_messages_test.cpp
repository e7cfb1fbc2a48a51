/*
 * Pins the exact text of session messages: what the JSON reader accepts, what the writer gives
 * back, which error a bad message yields, and how the diagnostic form looks. The tests are mostly
 * tables of an input and its expected result, handed to a checker together with the function that
 * turns one into the other. A failed read is also a result, as a text beginning "error: ", so good
 * and bad inputs can share a table. The marks "$MIN" and "$OUT" themselves contain "$S", so they
 * stand before it in the mark table, where one pass in table order resolves them. The last test
 * builds its own oversized texts and looks at the read error directly.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/connection.h"
#include "protocol/sessions.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// In these tables "$MIN" stands for the six keys a session record cannot do without, "$OUT" for
// that record written again, "$S" for a session id and "$U" for another id, in inputs and in
// expected texts alike.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$MIN", R"("id":"$S","mode":"pty","working_dir":"/w","created_at":"2025-01-15T10:30:00Z",)"
             R"("last_active":"2025-01-15T10:35:00Z","attached_clients":0)"},
    {"$OUT",
     R"({"id":"$S","name":null,"mode":"pty","working_dir":"/w","model":null,)"
     R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z",)"
     R"("attached_clients":0,"kind":{"type":"claude"},"provider":"claude","hidden":false,)"
     R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
     R"("awaiting_input":false})"},
    {"$S", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$U", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

// The expected side is the complete record, so key order and omissions are part of what is
// checked. Output order does not follow input order: the first case names "attached_clients" first
// and "id" near the end, yet "id" is written first. Absence has three outcomes here: "name" and
// "model" become null, "kind", "provider" and the flags get their default values, and the
// remaining optional fields and empty lists disappear. A new field that is written when absent
// changes "$OUT" and the records spelled out in full below.
TEST(SessionMessages, SessionRecordReadAndWrittenAgain) {
  // Offsets are worked off in opposite directions: 10:30:00+02:00 loses two hours and becomes
  // 08:30:00Z, while 14:00:00.5-01:30 gains an hour and a half and becomes 15:30:00.500Z. A
  // fraction is written with three digits, and whole seconds get none. In the array form the
  // elements after the tag follow declaration order: position 13 is "kind", 14 "provider", 15
  // "hidden" and 16 "team_id", which is null here but has to be present. The empty string in
  // "tags" counts as an element, so that list is written.
  const MessageCase cases[] = {
      // Only the six required keys, in another order, beside unknown and wrongly cased keys:
      // "kind" and "provider" are claude, the flags false, the lists empty and left out, and
      // only "name" and "model" of the absent optional fields are written, as null.
      {R"({"type":"session_updated","session":{"attached_clients":0,"status":"running",)"
       R"("ID":5,"last_active":"2025-01-15T10:35:00Z","working_dir":"/w","mode":"pty",)"
       R"("created_at":"2025-01-15T10:30:00Z","id":"$S","x":{"a":[1,{"b":null}]}}})",
       R"({"type":"session_updated","session":$OUT})"},
      // The session's own "command" and the shell's stay apart; "args" null and [] differ;
      // the tag of "kind" need not come first, and 1 names "shell".
      {R"({"type":"session_updated","session":{$MIN,"command":"c","kind":{"command":"bash","type":"shell","args":null}}})",
       R"({"type":"session_updated","session":{"id":"$S","name":null,"mode":"pty","working_dir":"/w","model":null,)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z","attached_clients":0,)"
       R"("command":"c","kind":{"type":"shell","command":"bash","args":null},"provider":"claude","hidden":false,)"
       R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,"awaiting_input":false}})"},
      {R"({"type":"session_updated","session":{$MIN,"kind":{"type":1,"command":"bash","args":[]}}})",
       R"({"type":"session_updated","session":{"id":"$S","name":null,"mode":"pty","working_dir":"/w","model":null,)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z","attached_clients":0,)"
       R"("kind":{"type":"shell","command":"bash","args":[]},"provider":"claude","hidden":false,)"
       R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,"awaiting_input":false}})"},
      // Keys beside the "claude" tag are dropped; ["claude"] is the array form of it; the
      // provider in its one-key map form; nulls under optional keys read as absent.
      {R"({"type":"session_created","session":{$MIN,"kind":{"type":"claude","command":"bash"},"provider":{"codex":null},)"
       R"("name":null,"pty_rows":null,"owner":null,"layout_slot":null,"stall":null}})",
       R"({"type":"session_created","session":{"id":"$S","name":null,"mode":"pty","working_dir":"/w","model":null,)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z","attached_clients":0,)"
       R"("kind":{"type":"claude"},"provider":"codex","hidden":false,)"
       R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,"awaiting_input":false}})"},
      {R"({"type":"session_updated","session":{$MIN,"kind":["claude"]}})",
       R"({"type":"session_updated","session":$OUT})"},
      // Times with an offset are held in UTC; the largest u32 and u16 values; nested records
      // written with their own omissions (an empty owner keeps "team_shared"; a subagent and a
      // stalled process keep only what they have; an empty process list of a stall is left out).
      {R"({"type":"session_updated","session":{"id":"$S","mode":"adopted","working_dir":"/w",)"
       R"("created_at":"2025-01-15T10:30:00+02:00","last_active":"2024-05-01T14:00:00.5-01:30",)"
       R"("attached_clients":4294967295,"adopted_pid":7,"pty_cols":65535,"pty_rows":0,"tags":[""],)"
       R"("owner":{},"claim_holder":{"device":null,"user":"builder"},)"
       R"("subagents":[{"tool_use_id":"t","status":"idle"}],"progress":{"state":"paused","percent":255},)"
       R"("stall":{"input_at":"2025-01-15T10:30:00Z","detected_at":"2025-01-15T10:31:00Z","unanswered_inputs":2,)"
       R"("processes":[{"pid":1,"name":"n"}]},"dev_server":{"port":3000,"bound_host":"::","urls":[]},"layout_slot":"$U"}})",
       R"({"type":"session_updated","session":{"id":"$S","name":null,"mode":"adopted","working_dir":"/w","model":null,)"
       R"("created_at":"2025-01-15T08:30:00Z","last_active":"2024-05-01T15:30:00.500Z","attached_clients":4294967295,)"
       R"("adopted_pid":7,"kind":{"type":"claude"},"provider":"claude","hidden":false,"is_team_leader":false,"tags":[""],)"
       R"("dev_server":{"port":3000,"bound_host":"::","urls":[]},"claim_holder":{"user":"builder","team_shared":false},)"
       R"("owner":{"team_shared":false},"pty_cols":65535,"pty_rows":0,"agent_working":false,"agent_done":false,)"
       R"("agent_running":false,"awaiting_input":false,)"
       R"("subagents":[{"tool_use_id":"t","background":false,"status":"idle"}],"progress":{"state":"paused","percent":255},)"
       R"("stall":{"input_at":"2025-01-15T10:30:00Z","detected_at":"2025-01-15T10:31:00Z","unanswered_inputs":2,)"
       R"("processes":[{"pid":1,"name":"n"}]},"layout_slot":"$U"}})"},
      // The array form: 17 elements are enough, the later fields taking their defaults.
      {R"(["session_created",["$S",null,"sdk","/w",null,"2025-01-15T10:30:00Z","2025-01-15T10:35:00Z",3,)"
       R"(null,null,null,null,null,{"type":"claude"},"opencode",true,null]])",
       R"({"type":"session_created","session":{"id":"$S","name":null,"mode":"sdk","working_dir":"/w","model":null,)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:35:00Z","attached_clients":3,)"
       R"("kind":{"type":"claude"},"provider":"opencode","hidden":true,)"
       R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,"awaiting_input":false}})"},
      {R"({"type":"session_list","sessions":[]})", R"({"type":"session_list","sessions":[]})"},
      {R"({"type":"session_list","sessions":[{$MIN},{$MIN}]})",
       R"({"type":"session_list","sessions":[$OUT,$OUT]})"},
  };
  // "$MIN" is a bare run of keys without braces, so a case can wrap it and append further keys, as
  // in {$MIN,"kind":...}; "$OUT" carries its own braces and stands for a whole value. The last
  // case lists the same record twice under one id and expects both back, so reading a list does
  // not merge duplicates.
  expect_marked(read_and_write, kMarks, cases);
}

// Whether an absent field is left out, written as null or given a default is decided field by
// field, and the expected texts fix that choice. "agent_id", "title" and the "error" of a layout
// reply vanish, "session_name", "node_id", "exit_code", "parent", "user_code" and "run_as_user"
// turn into null, and "detail" becomes the empty text. Changing one of these changes the text that
// the other side receives.
TEST(SessionMessages, ReadAndWrittenAgain) {
  // In the array form of "agent_idle" the elements after the tag are session id, agent id, session
  // name and working directory; the list then ends, so "detail" and "title" take their defaults. A
  // null in the agent id's place reads as absent and is not written again. The provider's one-key
  // map accepts an empty object as well as null beneath the name. In the last case "upload_id" is
  // not a field of "session_file_error", so it is read past and dropped.
  const MessageCase cases[] = {
      // "detail" missing reads as the empty text; "agent_id" and "title" are left out when
      // absent, "session_name" is written as null.
      {R"({"type":"agent_idle","session_id":"$S","working_dir":"/w"})",
       R"({"type":"agent_idle","session_id":"$S","session_name":null,"working_dir":"/w","detail":""})"},
      {R"({"type":"agent_idle","title":"T","agent_id":"$U","session_id":"$S","working_dir":"/w","detail":"d","session_name":"n"})",
       R"({"type":"agent_idle","session_id":"$S","agent_id":"$U","session_name":"n","working_dir":"/w","detail":"d","title":"T"})"},
      {R"(["agent_idle","$S",null,null,"/w"])",
       R"({"type":"agent_idle","session_id":"$S","session_name":null,"working_dir":"/w","detail":""})"},
      // A success: only "request_id".
      {R"({"type":"layout_slot_set","request_id":"$U","error":null})",
       R"({"type":"layout_slot_set","request_id":"$U"})"},
      {R"({"type":"layout_slot_set","request_id":"$U","error":"no such slot"})",
       R"({"type":"layout_slot_set","request_id":"$U","error":"no such slot"})"},
      {R"({"type":"session_lost","session_id":"$S"})",
       R"({"type":"session_lost","session_id":"$S","node_id":null})"},
      {R"({"type":"session_completed","session_id":"$S","exit_code":-1})",
       R"({"type":"session_completed","session_id":"$S","exit_code":-1})"},
      {R"(["session_completed","$S"])",
       R"({"type":"session_completed","session_id":"$S","exit_code":null})"},
      {R"({"type":"agent_auth_required","session_id":"$S","working_dir":"/w","provider":{"openrouter":{}},"detail":"d"})",
       R"({"type":"agent_auth_required","session_id":"$S","run_as_user":null,"working_dir":"/w","provider":"openrouter","detail":"d"})"},
      {R"({"type":"agent_login_prompt","session_id":"$S","provider":"codex","url":"u","needs_code":false})",
       R"({"type":"agent_login_prompt","session_id":"$S","provider":"codex","url":"u","user_code":null,"needs_code":false})"},
      {R"({"type":"session_tags_updated","session_id":"$S","tags":[]})",
       R"({"type":"session_tags_updated","session_id":"$S","tags":[]})"},
      {R"({"type":"directory_listing","path":"/home","entries":["a/","b"]})",
       R"({"type":"directory_listing","path":"/home","parent":null,"entries":["a/","b"]})"},
      // "request_id" of these replies is any text, not a UUID; a process may come as an array.
      {R"({"type":"session_activity","session_id":"$S","request_id":"r-1","processes":[["vim",false],{"agent_started":true,"command":"npm test"}]})",
       R"({"type":"session_activity","session_id":"$S","request_id":"r-1","processes":[{"command":"vim","agent_started":false},{"command":"npm test","agent_started":true}]})"},
      {R"(["upload_chunk_staged","r-2","$U"])",
       R"({"type":"upload_chunk_staged","request_id":"r-2","upload_id":"$U"})"},
      {R"({"type":"session_file_error","message":"disk full","request_id":"r","session_id":"$S","upload_id":"$U"})",
       R"({"type":"session_file_error","session_id":"$S","request_id":"r","message":"disk full"})"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// Entries are checked in the order they appear, and the first fault ends the read. That lets many
// cases stay short: {"attached_clients":4294967296} lacks the other five required keys, but the
// number is refused before anything is reported missing. For the same reason a second
// "working_dir" is reported as a duplicate although "mode" is absent too. Changing when required
// keys are checked would alter the expected text of these cases.
TEST(SessionMessages, ReadErrors) {
  // The numeric cases sit one step past a limit: 4294967296 for u32, 65536 for u16 and 2147483648
  // for i32. An integer out of range is an invalid value, whereas 2.0 is an invalid type even
  // though it equals a whole number. Null is no substitute for a field that merely has a default:
  // "hidden", "tags", "kind" and "provider" may be left out but refuse null. A null does count as
  // an occurrence, so "name":null followed by "name":"x" is a duplicate.
  const MessageCase cases[] = {
      // Required keys are reported in declaration order, after every present entry was read.
      {R"({"type":"session_updated","session":{}})", "error: missing field `id`"},
      {R"({"type":"session_updated","session":{"id":"$S","working_dir":"/w","last_active":"2025-01-15T10:35:00Z","attached_clients":0}})",
       "error: missing field `mode`"},
      {R"({"type":"session_updated","session":{"id":"$S","working_dir":"/w","working_dir":"/v"}})",
       "error: duplicate field `working_dir`"},
      {R"({"type":"session_updated","session":{$MIN,"name":null,"name":"x"}})",
       "error: duplicate field `name`"},
      {R"({"type":"session_updated","session":null})",
       "error: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"session_updated","session":{$MIN,"kind":null}})",
       "error: invalid type: null, expected internally tagged enum TerminalKind"},
      {R"({"type":"session_updated","session":{$MIN,"kind":"shell"}})",
       "error: invalid type: string \"shell\", expected internally tagged enum TerminalKind"},
      {R"({"type":"session_updated","session":{$MIN,"kind":{}}})", "error: missing field `type`"},
      {R"({"type":"session_updated","session":{$MIN,"kind":{"type":"zsh"}}})",
       "error: unknown variant `zsh`, expected `claude` or `shell`"},
      {R"({"type":"session_updated","session":{$MIN,"kind":{"type":"shell","args":["-l"]}}})",
       "error: missing field `command`"},
      {R"({"type":"session_updated","session":{$MIN,"kind":["claude","x"]}})",
       "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"session_updated","session":{$MIN,"provider":null}})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"session_updated","session":{$MIN,"provider":"copilot"}})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"type":"session_updated","session":{"mode":"Pty"}})",
       "error: unknown variant `Pty`, expected one of `pty`, `sdk`, `adopted`"},
      {R"({"type":"session_updated","session":{"attached_clients":4294967296}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"session_updated","session":{"attached_clients":-1}})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"session_updated","session":{"attached_clients":2.0}})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"session_updated","session":{"pty_cols":65536}})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"session_updated","session":{$MIN,"hidden":null}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"session_updated","session":{$MIN,"tags":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"session_updated","session":{$MIN,"tags":["a",1]}})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"session_updated","session":{$MIN,"subagents":{}}})",
       "error: invalid type: map, expected a sequence"},
      {R"({"type":"session_updated","session":{"id":5}})",
       "error: invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"type":"session_updated","session":{$MIN,"layout_slot":"main"}})",
       "error: UUID parsing failed: invalid character: found `m` at 0"},
      {R"({"type":"session_updated","session":{$MIN,"owner":3}})",
       "error: invalid type: integer `3`, expected struct ClientIdentity"},
      {R"({"type":"session_updated","session":{$MIN,"stall":{"input_at":"2025-01-15T10:30:00Z","detected_at":"2025-01-15T10:31:00Z"}}})",
       "error: missing field `unanswered_inputs`"},
      {R"({"type":"session_updated","session":{$MIN,"subagents":[{"tool_use_id":"t","status":"done"}]}})",
       "error: unknown variant `done`, expected one of `running`, `idle`, `completed`, `failed`, "
       "`stopped`"},
      {R"({"type":"session_updated","session":{$MIN,"dev_server":{"port":1,"bound_host":"h"}}})",
       "error: missing field `urls`"},
      // The array form: positions 0 to 9 and 16 have no default.
      {R"({"type":"session_updated","session":["$S",null,"pty","/w",null,"2025-01-15T10:30:00Z","2025-01-15T10:35:00Z",0,null,null]})",
       "error: invalid length 16, expected struct SessionInfo with 38 elements"},
      {R"({"type":"session_updated","session":["$S",null,"pty","/w",null,"2025-01-15T10:30:00Z","2025-01-15T10:35:00Z",0,null]})",
       "error: invalid length 9, expected struct SessionInfo with 38 elements"},
      {R"({"type":"session_list","sessions":[{$MIN},{"id":"$S"}]})", "error: missing field `mode`"},
      {R"({"type":"agent_idle","session_id":"$S","detail":"d"})",
       "error: missing field `working_dir`"},
      {R"({"type":"agent_idle","session_id":"$S","working_dir":"/w","detail":null})",
       "error: invalid type: null, expected a string"},
      {R"(["agent_idle","$S",null,null])",
       "error: invalid length 3, expected struct variant ServerMessage::AgentIdle with 6 elements"},
      {R"(["session_lost","$S"])",
       "error: invalid length 1, expected struct variant ServerMessage::SessionLost with 2 "
       "elements"},
      {R"(["agent_auth_required","$S"])",
       "error: invalid length 2, expected struct variant ServerMessage::AgentAuthRequired with 5 "
       "elements"},
      {R"({"type":"agent_login_prompt","session_id":"$S","provider":"claude","url":"u"})",
       "error: missing field `needs_code`"},
      {R"({"type":"agent_login_completed","session_id":"$S","success":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"session_completed","session_id":"$S","exit_code":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"layout_slot_set","error":"e"})", "error: missing field `request_id`"},
      {R"({"type":"directory_listing","path":"/","entries":null})",
       "error: invalid type: null, expected a sequence"},
      // Two elements: the second is read as "parent".
      {R"(["directory_listing","/",["a"]])", "error: invalid type: sequence, expected a string"},
      {R"({"type":"session_activity","session_id":"$S","request_id":"r","processes":[{"command":"claude"}]})",
       "error: missing field `agent_started`"},
      {R"({"type":"session_activity","session_id":"$S","request_id":"r","processes":[["claude",true,1]]})",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"upload_chunk_error","request_id":"r","upload_id":"$U","message":null})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"upload_chunk_staged","request_id":"r","upload_id":"u-1"})",
       "error: UUID parsing failed: invalid character: found `u` at 0"},
      {R"({"type":"session_export","session_id":"$S","filename":"f.txt"})",
       "error: missing field `content`"},
      // A created session's reply holds the record and nothing else, null not taken for absent.
      {R"({"type":"session_created","request_id":"r"})", "error: missing field `session`"},
      {R"({"type":"session_created","session":null})",
       "error: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"session_created","session":{$MIN},"session":{$MIN}})",
       "error: duplicate field `session`"},
      {R"(["session_created"])",
       "error: invalid length 0, expected struct variant ServerMessage::SessionCreated with 1 "
       "element"},
      {R"(["session_created",{$MIN},null])",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"session_file_saved","request_id":"r","path":"p"})",
       "error: missing field `session_id`"},
      {R"({"type":"session_file_error","session_id":"$S","request_id":"r","message":null})",
       "error: invalid type: null, expected a string"},
  };
  // Lengths in the array-form errors leave out the tag and name the position where reading
  // stopped, not always the number of elements given. A session record with 10 elements reports
  // length 16, since positions 10 to 15 take defaults and 16 cannot; with 9 elements it stops at
  // 9. Being optional in the object form does not carry over: "session_lost" without "node_id"
  // reads as null when written as an object, but as an array it fails with length 1.
  expect_marked(read_and_write, kMarks, cases);
}

// The sign-in of a session's agent: a user or code that may be absent takes none only where
// the array form has already run out, so a required field after it still needs its element.
TEST(SessionMessages, AgentSignIn) {
  // The array ["agent_login_prompt","$S","claude","u"] shows the rule at work. Three elements
  // follow the tag, position 3 is the user code and becomes none, and position 4 is "needs_code",
  // which has no default, so the error says length 4 rather than 3. A null is accepted for
  // "run_as_user" but not for "working_dir". An exit code of -1 is read, while 4294967295 is
  // refused instead of being wrapped round to -1.
  const MessageCase cases[] = {
      {R"({"type":"agent_auth_required","session_id":"$S","run_as_user":null,"working_dir":"/w","provider":{"codex":null},"detail":"d"})",
       R"({"type":"agent_auth_required","session_id":"$S","run_as_user":null,"working_dir":"/w","provider":"codex","detail":"d"})"},
      {R"({"type":"agent_auth_required","session_id":"$S","working_dir":"/w","provider":"copilot","detail":"d"})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"type":"agent_auth_required","session_id":"$S","provider":"claude","detail":"d","working_dir":null})",
       "error: invalid type: null, expected a string"},
      {R"(["agent_auth_required","$S",null,"/w","claude","d"])",
       R"({"type":"agent_auth_required","session_id":"$S","run_as_user":null,"working_dir":"/w","provider":"claude","detail":"d"})"},
      {R"(["agent_login_prompt","$S","claude","u"])",
       "error: invalid length 4, expected struct variant ServerMessage::AgentLoginPrompt with 5 "
       "elements"},
      {R"(["agent_login_prompt","$S","claude","u","1234",true])",
       R"({"type":"agent_login_prompt","session_id":"$S","provider":"claude","url":"u","user_code":"1234","needs_code":true})"},
      {R"({"type":"agent_login_prompt"})", "error: missing field `session_id`"},
      {R"({"type":"agent_login_completed","session_id":"$S","success":true})",
       R"({"type":"agent_login_completed","session_id":"$S","success":true,"exit_code":null})"},
      {R"(["agent_login_completed","$S",false,-1])",
       R"({"type":"agent_login_completed","session_id":"$S","success":false,"exit_code":-1})"},
      {R"(["agent_login_completed","$S",false])",
       R"({"type":"agent_login_completed","session_id":"$S","success":false,"exit_code":null})"},
      {R"(["agent_login_completed","$S"])",
       "error: invalid length 1, expected struct variant ServerMessage::AgentLoginCompleted with "
       "3 elements"},
      {R"({"type":"agent_login_completed","session_id":"$S","success":true,"exit_code":4294967295})",
       "error: invalid value: integer `4294967295`, expected i32"},
  };
  // The same checker and reader as in the tables above: these sign-in messages come from the node,
  // so the array errors name variants of ServerMessage.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers the opposite direction, the requests a client sends, so the table goes to
// read_and_write_client. Empty lists are treated differently here than in a session record:
// "tags":[] is written in "new_session", while a record with no tags leaves the key out. The
// omission rules of the two must therefore be kept apart even where the field names agree.
TEST(SessionMessages, RequestsWrittenAsSent) {
  // In "new_session" the absent optional fields up to "resume_id" are written as null, but "owner"
  // and "layout_slot" are left out altogether. "connection_id" of "send_input" is likewise
  // omitted, while the slot of "set_layout_slot" is written as null. For the agent target, "chat"
  // and "chat_id" are second names for "agent" and "agent_id"; both keys land in one field, so
  // giving both is a duplicate even with equal values. The \n in the raw strings is the
  // two-character JSON escape, which has to come out as an escape again.
  const MessageCase cases[] = {
      // Without owner and layout slot the request ends with "tags", written even when empty.
      {R"({"type":"new_session","working_dir":"/w","mode":"sdk","provider":"openrouter","hidden":false,"tags":[]})",
       R"({"type":"new_session","working_dir":"/w","mode":"sdk","name":null,"arguments":null,"command":null,)"
       R"("project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,"provider":"openrouter",)"
       R"("resume_id":null,"hidden":false,"tags":[]})"},
      // With both it ends "owner" then "layout_slot"; an owner keeps only what it names.
      {R"({"layout_slot":"$U","owner":{"device":null,"user":"u"},"type":"new_session","working_dir":"/w","mode":"pty",)"
       R"("provider":"claude","hidden":true,"tags":["a"],"arguments":["-p"],"cols":80,"rows":24,"node_id":"$S"})",
       R"({"type":"new_session","working_dir":"/w","mode":"pty","name":null,"arguments":["-p"],"command":null,)"
       R"("project_id":null,"run_as_user":null,"node_id":"$S","cols":80,"rows":24,"provider":"claude",)"
       R"("resume_id":null,"hidden":true,"tags":["a"],"owner":{"user":"u","team_shared":false},"layout_slot":"$U"})"},
      {R"({"type":"send_input","session_id":"$S","input":"hi\n"})",
       R"({"type":"send_input","session_id":"$S","input":"hi\n"})"},
      {R"({"type":"send_input","session_id":"$S","input":"x","connection_id":"c7"})",
       R"({"type":"send_input","session_id":"$S","input":"x","connection_id":"c7"})"},
      {R"({"type":"adopt_session","pid":4242})",
       R"({"type":"adopt_session","pid":4242,"name":null,"working_dir":null})"},
      // The older names of the agent target are read; its own names are written.
      {R"({"type":"set_layout_slot","request_id":"$U","target":{"chat_id":"$S","kind":"chat"}})",
       R"({"type":"set_layout_slot","request_id":"$U","target":{"kind":"agent","agent_id":"$S"},"slot":null})"},
      {R"({"type":"set_layout_slot","request_id":"$U","target":{"kind":"session","session_id":"$S"},"slot":"$U"})",
       R"({"type":"set_layout_slot","request_id":"$U","target":{"kind":"session","session_id":"$S"},"slot":"$U"})"},
      {R"({"type":"set_layout_slot","request_id":"$U","target":{"kind":"team"}})",
       "error: unknown variant `team`, expected one of `agent`, `chat`, `session`"},
      {R"({"type":"set_layout_slot","request_id":"$U","target":{"kind":"agent","agent_id":"$S","chat_id":"$S"}})",
       "error: duplicate field `agent_id`"},
      {R"({"type":"report_session_subagent","session_id":"$S","event":{"kind":"ended"}})",
       R"({"type":"report_session_subagent","session_id":"$S","event":{"kind":"ended"}})"},
      {R"({"type":"report_session_subagent","session_id":"$S","event":{"failed":true,"tool_use_id":"t","kind":"returned"}})",
       R"({"type":"report_session_subagent","session_id":"$S","event":{"kind":"returned","tool_use_id":"t","failed":true}})"},
      {R"({"type":"report_session_subagent","session_id":"$S","event":{"kind":"spawned","tool_use_id":"t","background":true,"agent_type":"Explore"}})",
       R"({"type":"report_session_subagent","session_id":"$S","event":{"kind":"spawned","tool_use_id":"t","agent_type":"Explore","background":true}})"},
      {R"({"type":"open_terminal","working_dir":"/w","command":"bash"})",
       R"({"type":"open_terminal","working_dir":"/w","command":"bash","args":null,"name":null})"},
      {R"({"type":"set_session_attention","session_id":"$S","waiting":true,"prompt":"Allow?"})",
       R"({"type":"set_session_attention","session_id":"$S","waiting":true,"reason":null,"prompt":"Allow?","conversation_id":null})"},
      {R"({"type":"agent_turn_failed","session_id":"$S","error":"rate limited"})",
       R"({"type":"agent_turn_failed","session_id":"$S","error":"rate limited","message":null})"},
  };
  // The two refused targets are checked through the same table, since a failed read comes back as
  // its error text. The list of expected names in that text includes the older "chat", so dropping
  // the older name would change the message as well as what is read.
  expect_marked(read_and_write_client, kMarks, cases);
}

// The chunk's bytes in standard base64 with "=" padding.
std::string write_chunk(const std::string& bytes) {
  // The braces value-initialise the chunk, and its upload id is not set below. That is why the
  // expected texts show a UUID made up of zeros.
  proto::ClientMessage::StageUploadChunk chunk{};
  chunk.request_id = "r";
  // A fixed offset unrelated to the number of bytes, so the expected texts show it being written
  // as given rather than worked out from the data.
  chunk.offset = 4096;
  // Copies by the string's length and not up to a terminator, so bytes of any value, zero
  // included, reach the encoder. With no bytes the data stays empty and is written as "", not as
  // null or a missing key.
  chunk.data.data.assign(bytes.begin(), bytes.end());
  // Ties the flag to the input so that one argument covers both of its values: the empty case
  // expects "last":true and the other two false. This is the helper's own shortcut, and the writer
  // merely repeats the flag it was given.
  chunk.last = bytes.empty();
  return write_client_message_json(ClientMessage{chunk});
}

// Only writing is checked here. The left column holds the raw bytes of a chunk, not a message to
// read, and write_chunk builds the request around them.
TEST(SessionMessages, UploadChunkData) {
  // "hi" is the bytes 0x68 0x69, whose bits split into 26, 6 and 36 after filling up with zeros,
  // giving "aGk" and one "=". The single byte 0xff splits into 63 and 48, giving "/w" and two "=".
  // That byte also tells the standard alphabet from the URL-safe one, which would write "_" for
  // 63, and shows that a byte above 0x7f is not sign-extended or treated as text.
  const MessageCase cases[] = {
      {"hi",
       R"({"type":"stage_upload_chunk","request_id":"r","upload_id":"00000000-0000-0000-0000-000000000000",)"
       R"("offset":4096,"data":"aGk=","last":false})"},
      {std::string("\xff", 1),
       R"({"type":"stage_upload_chunk","request_id":"r","upload_id":"00000000-0000-0000-0000-000000000000",)"
       R"("offset":4096,"data":"/w==","last":false})"},
      {"",
       R"({"type":"stage_upload_chunk","request_id":"r","upload_id":"00000000-0000-0000-0000-000000000000",)"
       R"("offset":4096,"data":"","last":true})"},
  };
  // These texts contain no "$" marks, so the plain checker is enough and no mark table is passed.
  expect_cases(write_chunk, cases);
}

// The diagnostic form hides no gaps: fields that the JSON output would omit appear as None, and
// empty lists as []. Variants appear under their declared names, such as Sdk and OpenRouter, not
// the "sdk" and "openrouter" of the JSON. The fields come in the same order as the elements of the
// record's array form, so inserting one in the middle affects both.
TEST(SessionMessages, DiagnosticTextOfShellSession) {
  // The terminal title passes through three layers of escaping. The raw string holds JSON escapes,
  // reading turns them into real quotes and a line break, and the diagnostic text escapes those
  // once more, which the ordinary literal on the expected side has to double. Strings are quoted,
  // while ids and times stand bare. The fraction .25 is shown as .250, and the second time, with
  // whole seconds, has no fraction.
  const MessageCase cases[] = {
      {R"({"type":"session_created","session":{"id":"$S","name":"build","mode":"sdk","working_dir":"/w",)"
       R"("created_at":"2026-03-11T09:05:07.25Z","last_active":"2026-03-11T09:05:07Z","attached_clients":2,)"
       R"("kind":{"type":"shell","command":"bash"},"provider":"openrouter","tags":["a"],)"
       R"("owner":{"user":"u"},"terminal_title":"say \"hi\"\n"}})",
       "SessionCreated { session: SessionInfo { id: $S, name: Some(\"build\"), mode: Sdk, "
       "working_dir: \"/w\", model: None, created_at: 2026-03-11T09:05:07.250Z, "
       "last_active: 2026-03-11T09:05:07Z, attached_clients: 2, adopted_pid: None, project_id: "
       "None, "
       "run_as_user: None, command: None, node_id: None, kind: Shell { command: \"bash\", "
       "args: None }, provider: OpenRouter, hidden: false, team_id: None, "
       "is_team_leader: false, project_root: None, tags: [\"a\"], dev_server: None, claimed_by: "
       "None, "
       "claim_id: None, claim_holder: None, owner: Some(ClientIdentity { device: None, account: "
       "None, "
       "user: Some(\"u\"), team_shared: false }), pty_cols: None, pty_rows: None, "
       "terminal_title: Some(\"say \\\"hi\\\"\\n\"), agent_working: false, agent_done: false, "
       "agent_running: false, awaiting_input: false, attention_reason: None, attention_prompt: "
       "None, "
       "subagents: [], progress: None, stall: None, layout_slot: None } }"},
  };
  expect_marked(read_and_diag, kMarks, cases);
}

// A variant without fields in the middle of a record: the fields after it go on with ", ".
TEST(SessionMessages, DiagnosticTextOfClaudeSession) {
  // The kind appears as the bare word Claude, without the braces that follow Shell in the test
  // above, and ", provider" must come directly after it. The progress record meets the same
  // situation one level down: its state is the bare word Error, and the absent percent still
  // follows as None inside the Some(...) wrapper.
  const MessageCase cases[] = {
      {R"({"type":"session_updated","session":{$MIN,"progress":{"state":"error"}}})",
       "SessionUpdated { session: SessionInfo { id: $S, name: None, mode: Pty, working_dir: "
       "\"/w\", "
       "model: None, created_at: 2025-01-15T10:30:00Z, last_active: 2025-01-15T10:35:00Z, "
       "attached_clients: 0, adopted_pid: None, project_id: None, run_as_user: None, command: "
       "None, "
       "node_id: None, kind: Claude, provider: Claude, hidden: false, team_id: None, "
       "is_team_leader: false, project_root: None, tags: [], dev_server: None, claimed_by: None, "
       "claim_id: None, claim_holder: None, owner: None, pty_cols: None, pty_rows: None, "
       "terminal_title: None, agent_working: false, agent_done: false, agent_running: false, "
       "awaiting_input: false, attention_reason: None, attention_prompt: None, subagents: [], "
       "progress: Some(TerminalProgress { state: Error, percent: None }), stall: None, "
       "layout_slot: None } }"},
  };
  expect_marked(read_and_diag, kMarks, cases);
}

// A message of tiny values costs a bounded multiple of its text: past the budget it is refused,
// on the direct road (the tag first) and on the buffered one (the tag last).
TEST(SessionMessages, AMessageOfCountlessValuesIsRefused) {
  // Opens the object and ends with a comma, so the list can follow at once. The ids are
  // well-formed UUIDs, so they give the reader no other reason to refuse the message.
  const std::string head =
      R"({"type":"session_history","session_id":"11111111-1111-4111-8111-111111111111","request_id":"11111111-1111-4111-8111-111111111111",)";
  std::string lines = R"("lines":[)";
  // An empty string is a very short way to write a value: two characters for the first and three,
  // with its comma, for the others. Nine million of them make 26,999,999 characters between the
  // brackets. The count has to stay above the reader's budget; if that budget is raised past it,
  // the messages are no longer refused for this reason.
  for (int i = 0; i < 9'000'000; ++i) lines += i == 0 ? "\"\"" : ",\"\"";
  lines += "]";
  // Kept apart and without a comma so that it can close the second text. With the tag at the end,
  // the reader meets the whole list before it knows which message it belongs to.
  const std::string tag = R"("type":"session_history")";
  const std::string rest =
      R"("session_id":"11111111-1111-4111-8111-111111111111","request_id":"11111111-1111-4111-8111-111111111111")";
  // The first text needs only a closing brace because the head brought the opening one; the second
  // supplies both braces and the commas between its parts. Both carry the same fields and differ
  // in their order, so a limit enforced on just one of the two reading paths would fail here.
  for (const std::string& text : {head + lines + "}", "{" + lines + "," + rest + "," + tag + "}"}) {
    const auto read = read_server_message(text);
    // The assertion has to end the test on failure, because the next check asks for the error,
    // which a successful read does not have. Only the first 40 characters are printed, as the
    // whole text is about 27 million characters long.
    ASSERT_FALSE(read) << text.substr(0, 40);
    // Being refused is not enough: a syntax error or a missing field would also fail the read.
    // Looking for this phrase ties the refusal to the number of values, while leaving the rest of
    // the message free to change.
    EXPECT_NE(read.error().to_string().find("more values than this program reads"),
              std::string::npos)
        << read.error().to_string();
  }
}

}  // namespace
}  // namespace korvel::testing
