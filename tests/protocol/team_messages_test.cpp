/*
 * Reads JSON texts of team messages and records and compares the text written back, or the error
 * text, with an exact expectation. Requests go through read_and_write_client, server messages
 * through read_and_write or, as JSON values, read_and_write_value, and records without a tag
 * through read_as with their type name. The tests share one table of marks, used in inputs and
 * expectations alike. In it "$TEAM" and "$TOUT" stand before "$T", which is a prefix of both, and
 * before the ids and time inside their texts, so replacing in table order leaves no mark cut or
 * unexpanded.
 */
#include <string>
#include <string_view>
#include <utility>

#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$TEAM" is a team with only its six required keys and "$TOUT" that team written again; "$T",
// "$S" and "$U" are ids; "$AT" is a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$TEAM", R"({"id":"$T","name":"t","leader_session_id":"$S","status":"active",)"
              R"("created_at":"$AT","last_active":"$AT"})"},
    {"$TOUT",
     R"({"id":"$T","name":"t","leader_session_id":"$S","worker_session_ids":[],"status":"active",)"
     R"("created_at":"$AT","last_active":"$AT","updated_at":"1970-01-01T00:00:00Z",)"
     R"("project_id":null,"worker_results":{},"final_result":null,)"
     R"("leader_agent":{"kind":"claude","args":null,"model":null},"worker_agents":{},)"
     R"("headless":false,"root_dir":null,"permission_mode":"bypass","worker_roles":{},)"
     R"("leader_instructions":null,"worker_instructions":null,"worker_meta":{},)"
     R"("queued_assignments":[],"origin":null})"},
    {"$T", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$S", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$U", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
    {"$AT", "2025-01-15T10:30:00Z"},
};

// The inputs shuffle their keys and leave many out, so the expected order can come only from the
// message's own key table. Values that look empty are not treated as absent: arguments [] stays
// [], headless false stays false and timeout_ms 0 stays 0, each distinct from null.
TEST(TeamMessages, RequestsWriteEveryKeyInTableOrder) {
  // handoff and assign share their keys up to permission_mode, but only handoff goes on to write
  // timeout_ms. The unknown "x" of list_teams is dropped. The node_id of list_agent_models accepts
  // "node-a", so it is read as plain text and not as a UUID. since_seq carries the largest
  // unsigned 64-bit number and must keep all its digits.
  const MessageCase cases[] = {
      {R"({"type":"list_teams","x":1})", R"({"type":"list_teams"})"},
      // Absent optional values are written as null, never left out.
      {R"({"type":"create_team","headless":true,"working_dir":"/w","name":"n"})",
       R"({"type":"create_team","name":"n","working_dir":"/w","arguments":null,"project_id":null,)"
       R"("agent":null,"headless":true,"permission_mode":null,"node_id":null,"origin":null})"},
      // The older origin names are written under the current ones; a custom agent has no model.
      {R"({"type":"create_team","name":"n","working_dir":"/w","arguments":[],"headless":false,)"
       R"("agent":{"command":"/opt/a","kind":"custom"},"permission_mode":"accept_edits",)"
       R"("origin":{"kind":"chat","chat_id":"$U"},"node_id":"$S","project_id":"$T"})",
       R"({"type":"create_team","name":"n","working_dir":"/w","arguments":[],"project_id":"$T",)"
       R"("agent":{"kind":"custom","command":"/opt/a","args":null},"headless":false,)"
       R"("permission_mode":"accept_edits","node_id":"$S","origin":{"kind":"agent","agent_id":"$U"}})"},
      {R"({"type":"handoff","team_id":"$T","prompt":"p","tier":"deep","timeout_ms":0,)"
       R"("agent":{"kind":"llama","model":"m"}})",
       R"({"type":"handoff","team_id":"$T","worker_name":null,"working_dir":null,"prompt":"p",)"
       R"("agent":{"kind":"llama","args":null,"model":"m"},"role":null,"tier":"deep",)"
       R"("permission_mode":null,"timeout_ms":0})"},
      {R"({"type":"assign","team_id":"$T","prompt":"p","permission_mode":"plan"})",
       R"({"type":"assign","team_id":"$T","worker_name":null,"working_dir":null,"prompt":"p",)"
       R"("agent":null,"role":null,"tier":null,"permission_mode":"plan"})"},
      {R"({"type":"report_worker_result","team_id":"$T","worker_session_id":"$S",)"
       R"("reported_via":"stop_hook_fallback"})",
       R"({"type":"report_worker_result","team_id":"$T","worker_session_id":"$S","success":null,)"
       R"("result":null,"reported_via":"stop_hook_fallback"})"},
      {R"({"type":"spawn_worker","team_id":"$T","working_dir":"/w","tier":"fast"})",
       R"({"type":"spawn_worker","team_id":"$T","working_dir":"/w","arguments":null,"name":null,)"
       R"("agent":null,"role":null,"tier":"fast","permission_mode":null})"},
      {R"({"type":"update_team","team_id":"$T","summary":"s"})",
       R"({"type":"update_team","team_id":"$T","name":null,"leader_instructions":null,)"
       R"("worker_instructions":null,"permission_mode":null,"summary":"s"})"},
      {R"({"type":"relay_team_message","team_id":"$T","from_session_id":"$S","payload":"hi"})",
       R"({"type":"relay_team_message","team_id":"$T","from_session_id":"$S","to_session_id":null,)"
       R"("payload":"hi"})"},
      {R"({"type":"team_merge","team_id":"$T","dry_run":true})",
       R"({"type":"team_merge","team_id":"$T","worker_session_ids":null,"target_branch":null,"dry_run":true})"},
      {R"({"type":"refresh_team_leader","team_id":"$T"})",
       R"({"type":"refresh_team_leader","team_id":"$T","carryover":null})"},
      {R"({"type":"list_agent_models","refresh":false,"node_id":"node-a"})",
       R"({"type":"list_agent_models","provider":null,"refresh":false,"node_id":"node-a"})"},
      {R"({"type":"team_wait","team_id":"$T","for_session_ids":["$S"]})",
       R"({"type":"team_wait","team_id":"$T","for_session_ids":["$S"],"timeout_ms":null,"wait_id":null})"},
      {R"({"type":"get_team_inbox","team_id":"$T","session_id":"$S","since_seq":18446744073709551615})",
       R"({"type":"get_team_inbox","team_id":"$T","session_id":"$S","since_seq":18446744073709551615})"},
  };
  // Reading here goes through the client side; the tests that follow use the server side, whose
  // errors name ServerMessage.
  expect_marked(read_and_write_client, kMarks, cases);
}

// A server message may come as an object or as an array whose first element is the tag and whose
// others are the fields in order. ["worker_assigned","$T",null,true,2] gives the team, no worker
// session, queued true and queue_position 2; the fifth field, assignment_id, is missing and
// becomes null. Both forms are written back as objects.
TEST(TeamMessages, ReadAndHandedOnWithDefaultsFilledIn) {
  // Times are converted to UTC: 12:30 at +02:00 is 10:30Z, the value of "$AT". Keys that a message
  // does not know, such as "status" in team_updated or "worker_results" in team_inbox, are
  // dropped. An enum name may also come as a map with one key, so {"stop_hook_fallback":{}} is
  // written as the plain string. A context_budget_pct of 150 is accepted, as reading does not
  // limit it to 100.
  const MessageCase cases[] = {
      // A missing or null leader session is none and handed on as null; so is the array form
      // with the team alone.
      {R"({"type":"team_created","team":$TEAM})",
       R"({"type":"team_created","team":$TOUT,"leader_session":null})"},
      {R"(["team_created",$TEAM])",
       R"({"type":"team_created","team":$TOUT,"leader_session":null})"},
      {R"({"type":"team_updated","team":$TEAM,"status":"x"})",
       R"({"type":"team_updated","team":$TOUT})"},
      {R"({"type":"team_list","teams":[]})", R"({"type":"team_list","teams":[]})"},
      // Every UUID text form reads to the same id, written hyphenated in lower case.
      {R"({"type":"team_deleted","status":"gone","team_id":"{0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF}"})",
       R"({"type":"team_deleted","team_id":"$T"})"},
      {R"({"type":"team_deleted","team_id":"urn:uuid:0b1c2d3e-4f50-4617-8899-aabbccddeeff"})",
       R"({"type":"team_deleted","team_id":"$T"})"},
      {R"({"type":"team_deleted","team_id":"0b1c2d3e4f5046178899aabbccddeeff"})",
       R"({"type":"team_deleted","team_id":"$T"})"},
      {R"({"type":"team_message","team_id":"$T","message":{"id":"$U","from_session_id":"$S",)"
       R"("payload":"{\"a\":1}","sent_at":"2025-01-15T12:30:00+02:00"}})",
       R"({"type":"team_message","team_id":"$T","message":{"id":"$U","from_session_id":"$S",)"
       R"("to_session_id":null,"payload":"{\"a\":1}","sent_at":"$AT"}})"},
      {R"({"type":"team_message_history","team_id":"$T","messages":[["$U","$S",null,"p","$AT"]]})",
       R"({"type":"team_message_history","team_id":"$T","messages":[{"id":"$U","from_session_id":"$S",)"
       R"("to_session_id":null,"payload":"p","sent_at":"$AT"}]})"},
      // "reported_via" missing is "explicit"; the counts are not compared.
      {R"({"type":"worker_result_received","team_id":"$T","worker_session_id":"$S",)"
       R"("reported_count":3,"total_workers":0})",
       R"({"type":"worker_result_received","team_id":"$T","worker_session_id":"$S","success":null,)"
       R"("result":null,"reported_via":"explicit","reported_count":3,"total_workers":0})"},
      // In "handoff_result" the source is optional: null stays null.
      {R"({"type":"handoff_result","team_id":"$T","worker_session_id":"$S","success":null,)"
       R"("reported_via":null,"completed":false,"wait_id":"$U"})",
       R"({"type":"handoff_result","team_id":"$T","worker_session_id":"$S","success":null,)"
       R"("result":null,"reported_via":null,"completed":false,"wait_id":"$U"})"},
      {R"(["handoff_result","$T","$S",true,"done",{"stop_hook_fallback":{}},true])",
       R"({"type":"handoff_result","team_id":"$T","worker_session_id":"$S","success":true,)"
       R"("result":"done","reported_via":"stop_hook_fallback","completed":true,"wait_id":null})"},
      {R"({"type":"worker_assigned","team_id":"$T"})",
       R"({"type":"worker_assigned","team_id":"$T","worker_session_id":null,"queued":false,)"
       R"("queue_position":null,"assignment_id":null})"},
      {R"(["worker_assigned","$T",null,true,2])",
       R"({"type":"worker_assigned","team_id":"$T","worker_session_id":null,"queued":true,)"
       R"("queue_position":2,"assignment_id":null})"},
      {R"({"type":"team_message_delivery","team_id":"$T","message_id":"$U","delivered":[],"undelivered":["$S"]})",
       R"({"type":"team_message_delivery","team_id":"$T","message_id":"$U","delivered":[],"undelivered":["$S"]})"},
      {R"(["team_leader_refresh_scheduled","$T","$S",18446744073709551615])",
       R"({"type":"team_leader_refresh_scheduled","team_id":"$T","leader_session_id":"$S",)"
       R"("delay_ms":18446744073709551615})"},
      {R"({"type":"team_roster","team_id":"$T","members":[]})",
       R"({"type":"team_roster","team_id":"$T","members":[],"queued_assignments":[]})"},
      {R"({"type":"team_merge_result","team_id":"$T","target_branch":"main","dry_run":true,)"
       R"("entries":[{"worker_session_id":"$S","branch":"w1","ahead_commits":2}]})",
       R"({"type":"team_merge_result","team_id":"$T","target_branch":"main","dry_run":true,)"
       R"("entries":[{"worker_session_id":"$S","name":null,"branch":"w1","ahead_commits":2,)"
       R"("changed_files":[],"conflicts":[],"merged":false,"error":null}]})"},
      {R"(["team_wait_result","$T",["$S"],[],true])",
       R"({"type":"team_wait_result","team_id":"$T","completed_workers":["$S"],"pending_workers":[],)"
       R"("timed_out":true,"wait_id":null})"},
      {R"({"type":"team_inbox","team_id":"$T","session_id":"$S","worker_results":{},"next_seq":0,)"
       R"("messages":[{"seq":18446744073709551615,"from_session_id":"$S","payload":"","delivered_at":"$AT"}]})",
       R"({"type":"team_inbox","team_id":"$T","session_id":"$S","messages":[{"seq":18446744073709551615,)"
       R"("from_session_id":"$S","payload":"","delivered_at":"$AT"}],"next_seq":0})"},
      // Empty defaults and no error leave both keys out; read back they are empty and none.
      {R"({"type":"agent_model_list","models":[],"defaults":[],"fetched_at":"2025-01-15T12:30:00+02:00"})",
       R"({"type":"agent_model_list","provider":null,"node_id":null,"models":[],"fetched_at":"$AT"})"},
      {R"(["agent_model_list","claude","node-a",[],[{"provider":"claude","effort":"high"}],"$AT"])",
       R"({"type":"agent_model_list","provider":"claude","node_id":"node-a","models":[],)"
       R"("defaults":[{"provider":"claude","effort":"high"}],"fetched_at":"$AT"})"},
      {R"({"type":"agent_model_list","provider":null,"models":[{"provider":"codex","id":"m","label":"M",)"
       R"("tier":"fast","source":"curated","context_budget_pct":150}],"fetched_at":"$AT","error":"offline"})",
       R"({"type":"agent_model_list","provider":null,"node_id":null,"models":[{"provider":"codex",)"
       R"("id":"m","label":"M","tier":"fast","context_window":null,"price_tier_tokens":null,)"
       R"("context_budget_pct":150,"source":"curated","recommended":false}],"fetched_at":"$AT","error":"offline"})"},
  };
  // The expectation holds the defaults as well as the given values, since whoever receives the
  // written message sees "queued":false or "reported_via":"explicit" even where the sender left
  // the key out.
  expect_marked(read_and_write, kMarks, cases);
}

// As a JSON value a message has its keys sorted, so the tag is no longer first. In
// worker_assigned, queue_position comes before queued, because after the common "queue" the
// underscore (0x5F) is lower than "d" (0x64).
TEST(TeamMessages, HandedOnAsJsonValues) {
  // The sorting reaches nested objects: the custom agent of the roster member, written kind,
  // command, args in the text form, comes out as args, command, kind. Which keys are left out does
  // not change, so the empty defaults rule and the null model of a default work as in the text
  // form.
  const MessageCase cases[] = {
      {R"({"type":"agent_model_list","models":[],"defaults":[{"provider":"codex","model":null}],"fetched_at":"$AT"})",
       R"({"defaults":[{"provider":"codex"}],"fetched_at":"$AT","models":[],"node_id":null,)"
       R"("provider":null,"type":"agent_model_list"})"},
      {R"({"type":"worker_assigned","team_id":"$T","queue_position":3})",
       R"({"assignment_id":null,"queue_position":3,"queued":false,"team_id":"$T","type":"worker_assigned",)"
       R"("worker_session_id":null})"},
      {R"({"type":"team_roster","team_id":"$T","members":[{"session_id":"$S","is_leader":true,)"
       R"("agent":{"kind":"custom","command":"c"},"state":"exited"}]})",
       R"({"members":[{"agent":{"args":null,"command":"c","kind":"custom"},"branch":null,"is_leader":true,)"
       R"("last_activity":null,"model":null,"name":null,"permission_mode":"bypass","result":null,"role":null,)"
       R"("session_id":"$S","started_at":null,"state":"exited","usage":null,"working_dir":null}],)"
       R"("queued_assignments":[],"team_id":"$T","type":"team_roster"})"},
  };
  // This uses the value writer; with read_and_write the same inputs would give the tag first and
  // the keys in table order.
  expect_marked(read_and_write_value, kMarks, cases);
}

// A bad value is reported as soon as it is met, and missing fields only after the whole object has
// been read. So {"type":"worker_result_received","reported_via":null} complains about the null
// although team_id is missing too. A missing field is named in the object form, while the array
// form gives a position counted without the tag.
TEST(TeamMessages, ReadErrors) {
  // In ["worker_result_received","$T","$S",null] the elements fill positions 0 to 2. Positions 3
  // and 4, result and reported_via, have defaults, so the error names 5, the place of
  // reported_count. A defaulted field is not an optional one: queued and defaults may be missing,
  // but null is refused. Whole floats are refused as well, so 1.0 is no queue_position. A key
  // counts as seen even when its value was null, which makes a second provider or wait_id a
  // duplicate.
  const MessageCase cases[] = {
      {R"({"type":"worker_spawned","team":$TEAM})", "error: missing field `worker_session`"},
      {R"({"type":"worker_spawned","team":$TEAM,"worker_session":null})",
       "error: invalid type: null, expected struct SessionInfo"},
      {R"({"type":"team_list","teams":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"team_created","team":$TEAM,"team":$TEAM})", "error: duplicate field `team`"},
      {R"(["team_created"])",
       "error: invalid length 0, expected struct variant ServerMessage::TeamCreated with 2 "
       "elements"},
      {R"(["team_deleted","$T","$T"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"team_message","team_id":"$T","message":{"id":"$U","from_session_id":"$S",)"
       R"("payload":{},"sent_at":"$AT"}})",
       "error: invalid type: map, expected a string"},
      {R"({"type":"worker_result_received","team_id":"$T","worker_session_id":"$S","reported_count":1})",
       "error: missing field `total_workers`"},
      {R"({"type":"worker_result_received","reported_via":null})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"worker_result_received","reported_via":"implicit"})",
       "error: unknown variant `implicit`, expected `explicit` or `stop_hook_fallback`"},
      {R"({"type":"worker_result_received","reported_count":-1})",
       "error: invalid value: integer `-1`, expected usize"},
      // Defaulted fields before required ones: the index is that of the first required field
      // without an element.
      {R"(["worker_result_received","$T","$S",null])",
       "error: invalid length 5, expected struct variant ServerMessage::WorkerResultReceived with "
       "7 elements"},
      {R"(["worker_result_received","$T","$S",null,null,"explicit",1])",
       "error: invalid length 6, expected struct variant ServerMessage::WorkerResultReceived with "
       "7 elements"},
      {R"(["worker_result_received","$T"])",
       "error: invalid length 1, expected struct variant ServerMessage::WorkerResultReceived with "
       "7 elements"},
      {R"({"type":"handoff_result","team_id":"$T","worker_session_id":"$S","result":"r"})",
       "error: missing field `completed`"},
      {R"(["handoff_result","$T","$S",null,null])",
       "error: invalid length 5, expected struct variant ServerMessage::HandoffResult with 7 "
       "elements"},
      {R"({"type":"handoff_result","success":"yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"worker_assigned","team_id":"$T","queued":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["worker_assigned","$T",null,false,null,null,1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["worker_assigned"])",
       "error: invalid length 0, expected struct variant ServerMessage::WorkerAssigned with 5 "
       "elements"},
      {R"({"type":"worker_assigned","team_id":"$T","queue_position":1.0})",
       "error: invalid type: floating point `1.0`, expected usize"},
      {R"({"type":"team_roster","team_id":"$T","members":[],"queued_assignments":null})",
       "error: invalid type: null, expected a sequence"},
      {R"(["team_roster","$T"])",
       "error: invalid length 1, expected struct variant ServerMessage::TeamRoster with 3 "
       "elements"},
      {R"({"type":"team_message_delivery","team_id":"$T","message_id":"$U","delivered":["$S","0b1c2d3e-4f50-4617-8899aabbccddeeff"],"undelivered":[]})",
       "error: UUID parsing failed: invalid group count: expected 5, found 4"},
      {R"({"type":"team_leader_refresh_scheduled","delay_ms":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"team_leader_refresh_scheduled","delay_ms":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"team_merge_result","team_id":"$T","target_branch":"main","entries":[]})",
       "error: missing field `dry_run`"},
      {R"({"type":"team_wait_result","team_id":"$T","completed_workers":[],"pending_workers":[]})",
       "error: missing field `timed_out`"},
      {R"({"type":"team_wait_result","wait_id":null,"wait_id":"$U"})",
       "error: duplicate field `wait_id`"},
      {R"(["team_wait_result","$T",[],[]])",
       "error: invalid length 3, expected struct variant ServerMessage::TeamWaitResult with 5 "
       "elements"},
      {R"({"type":"team_inbox","team_id":"$T","session_id":"$S","messages":null,"next_seq":0})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"team_inbox","next_seq":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"agent_model_list"})", "error: missing field `models`"},
      {R"({"type":"agent_model_list","models":[]})", "error: missing field `fetched_at`"},
      {R"({"type":"agent_model_list","provider":null,"provider":"claude"})",
       "error: duplicate field `provider`"},
      {R"({"type":"agent_model_list","models":[],"defaults":null,"fetched_at":"$AT"})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"agent_model_list","models":[],"fetched_at":1736937000})",
       "error: invalid type: integer `1736937000`, expected an RFC 3339 formatted date and time "
       "string"},
      {R"(["agent_model_list",null,null,[]])",
       "error: invalid length 4, expected struct variant ServerMessage::AgentModelList with 6 "
       "elements"},
  };
  // The whole error text is compared, with the message name and its element count. Adding a field
  // to a message therefore changes its "with 7 elements" rows, and a new required field can also
  // move the reported positions.
  expect_marked(read_and_write, kMarks, cases);
}

// A record read from an array has no tag, so its first field is at position 0. ["$T","t","$S"]
// fails at 4 and not at 3, because position 3, worker_session_ids, has a default and status at 4
// does not. With six elements the first gap is last_active at 6. A 23rd element is refused, even
// though the 22 before it are complete.
TEST(TeamRecords, TeamAndQueuedAssignment) {
  // An enum may be given by its index: kind 5 of an agent is llama, counting from claude as 0. For
  // an origin, kind 1 is session, because "chat" is a second name of agent and takes no index.
  // Keys of the worker maps are plain text, so "w" is accepted. When several fields are missing,
  // the first in field order is named: without status and last_active the error is about status.
  // The all-zero leader id is read like any other.
  const MessageCase cases[] = {
      {"$TEAM", "$TOUT"},
      // Seven elements suffice; the rest take their defaults.
      {R"(["$T","t","$S",[],"active","$AT","$AT"])", "$TOUT"},
      {R"(["$T","t","$S"])", "error: invalid length 4, expected struct Team with 22 elements"},
      {R"(["$T","t","$S",[],"active","$AT"])",
       "error: invalid length 6, expected struct Team with 22 elements"},
      {R"(["$T","t","$S",[],"active","$AT","$AT","$AT",null,{},null,{"kind":"claude"},{},false,null,)"
       R"("bypass",{},null,null,{},[],null,1])",
       "error: invalid length 23, expected 22 elements in sequence"},
      // The maps come out in key order; a repeated key keeps its last value.
      {R"({"id":"$T","name":"t","leader_session_id":"00000000-0000-0000-0000-000000000000",)"
       R"("status":"inactive","created_at":"$AT","last_active":"$AT","headless":true,)"
       R"("worker_roles":{"b":"x","a":"y","b":"z"},"worker_agents":{"w":{"kind":5}},)"
       R"("worker_results":{"w":{"reported_at":"$AT"}},"worker_meta":{"w":["n",null,null,"$AT"]},)"
       R"("origin":{"kind":1,"session_id":"$S"},"leader_agent":["custom","/a",["-q"]],)"
       R"("queued_assignments":[{"id":"$U","prompt":"p","queued_at":"$AT","tier":null}]})",
       R"({"id":"$T","name":"t","leader_session_id":"00000000-0000-0000-0000-000000000000",)"
       R"("worker_session_ids":[],"status":"inactive","created_at":"$AT","last_active":"$AT",)"
       R"("updated_at":"1970-01-01T00:00:00Z","project_id":null,)"
       R"("worker_results":{"w":{"success":null,"result":null,"reported_at":"$AT","reported_via":"explicit"}},)"
       R"("final_result":null,"leader_agent":{"kind":"custom","command":"/a","args":["-q"]},)"
       R"("worker_agents":{"w":{"kind":"llama","args":null,"model":null}},"headless":true,"root_dir":null,)"
       R"("permission_mode":"bypass","worker_roles":{"a":"y","b":"z"},"leader_instructions":null,)"
       R"("worker_instructions":null,"worker_meta":{"w":{"name":"n","branch":null,"working_dir":null,)"
       R"("started_at":"$AT","index":0,"permission_mode":"bypass"}},)"
       R"("queued_assignments":[{"id":"$U","prompt":"p","name":null,"role":null,"agent":null,"tier":null,)"
       R"("permission_mode":null,"queued_at":"$AT"}],"origin":{"kind":"session","session_id":"$S"}})"},
      {R"({"id":"$T","worker_session_ids":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"id":"$T","worker_roles":null})", "error: invalid type: null, expected a map"},
      {R"({"id":"$T","headless":null})", "error: invalid type: null, expected a boolean"},
      {R"({"id":"$T","status":"closed"})",
       "error: unknown variant `closed`, expected `active` or `inactive`"},
      {R"({"id":"$T","name":"t","leader_session_id":"$S","created_at":"$AT"})",
       "error: missing field `status`"},
      {R"({"id":"$T","permission_mode":"Plan"})",
       "error: unknown variant `Plan`, expected one of `bypass`, `accept_edits`, `plan`"},
      {R"({"id":"$T","worker_meta":{"w":{"started_at":"$AT","index":-1}}})",
       "error: invalid value: integer `-1`, expected u32"},
  };
  // read_as takes the type by name, since these records carry nothing that says what they are.
  expect_marked(read_as("Team"), kMarks, cases);
  // For ["$U","p"] the five fields at positions 2 to 6 are optional, so the error gives 7, the
  // place of queued_at. An unknown tier is reported ahead of the missing id, as values are checked
  // while reading and absence at the end.
  const MessageCase queued[] = {
      {R"({"id":"$U","prompt":"p"})", "error: missing field `queued_at`"},
      {R"(["$U","p"])",
       "error: invalid length 7, expected struct QueuedAssignment with 8 elements"},
      {R"([])", "error: invalid length 0, expected struct QueuedAssignment with 8 elements"},
      {R"({"tier":"huge"})",
       "error: unknown variant `huge`, expected one of `fast`, `balanced`, `deep`"},
  };
  // The same marks serve a second record type, so "$U" is the assignment id here as it is in the
  // team row above.
  expect_marked(read_as("QueuedAssignment"), kMarks, queued);
}

// These three records are parts of a team that can also be read alone. Each table checks the same
// points for its type: how short an array may be, which defaults fill the rest, and which position
// is named when a required field has no element.
TEST(TeamRecords, MembersResultsAndMeta) {
  // With two elements, name and role at 2 and 3 are optional, so agent at 4 is the first gap; with
  // five, model at 5 is skipped and state at 6 is named. Seven elements are enough. A missing
  // usage is null, but an empty usage object fails, since context_tokens is required inside it.
  // 256 is one more than u8 holds, and 4294967296 one more than u32 holds.
  const MessageCase members[] = {
      {R"({"session_id":"$S","is_leader":false,"agent":{"kind":"codex"},"state":"unknown"})",
       R"({"session_id":"$S","is_leader":false,"name":null,"role":null,)"
       R"("agent":{"kind":"codex","args":null,"model":null},"model":null,"state":"unknown","branch":null,)"
       R"("working_dir":null,"started_at":null,"last_activity":null,"result":null,"permission_mode":"bypass",)"
       R"("usage":null})"},
      {R"(["$S",true,null,null,["claude"],null,"idle"])",
       R"({"session_id":"$S","is_leader":true,"name":null,"role":null,)"
       R"("agent":{"kind":"claude","args":null,"model":null},"model":null,"state":"idle","branch":null,)"
       R"("working_dir":null,"started_at":null,"last_activity":null,"result":null,"permission_mode":"bypass",)"
       R"("usage":null})"},
      {R"(["$S",true])", "error: invalid length 4, expected struct TeamMember with 14 elements"},
      {R"(["$S",true,null,null,["claude"]])",
       "error: invalid length 6, expected struct TeamMember with 14 elements"},
      {R"({"session_id":"$S","is_leader":false,"state":"idle"})", "error: missing field `agent`"},
      {R"({"state":"Idle"})",
       "error: unknown variant `Idle`, expected one of `working`, `idle`, `exited`, `unknown`"},
      {R"({"session_id":"$S","is_leader":false,"agent":{"kind":"codex"},"state":"idle","usage":{}})",
       "error: missing field `context_tokens`"},
      {R"({"usage":{"context_tokens":1,"context_pct":256}})",
       "error: invalid value: integer `256`, expected u8"},
      {R"({"usage":{"context_tokens":1,"context_window":4294967296}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"session_id":"$S","is_leader":false,"agent":{"kind":"codex"},"state":"working",)"
       R"("usage":[5,null,"reported",null,1,2,3]})",
       R"({"session_id":"$S","is_leader":false,"name":null,"role":null,)"
       R"("agent":{"kind":"codex","args":null,"model":null},"model":null,"state":"working","branch":null,)"
       R"("working_dir":null,"started_at":null,"last_activity":null,"result":null,"permission_mode":"bypass",)"
       R"("usage":{"context_tokens":5,"context_window":null,"context_window_source":"reported",)"
       R"("context_pct":null,"total_input_tokens":1,"total_output_tokens":2,"turns":3}})"},
  };
  // The last member gives usage as an array: its seven elements fill the usage fields in written
  // order, so 5 becomes context_tokens and 1, 2, 3 become the two totals and the turns.
  expect_marked(read_as("TeamMember"), kMarks, members);
  // success and result are optional, yet they hold positions 0 and 1, so [null,null] fails at 2,
  // the place of reported_at. reported_via may be missing and becomes "explicit", but null is
  // refused, unlike in handoff_result.
  const MessageCase results[] = {
      {R"({"reported_at":"$AT"})",
       R"({"success":null,"result":null,"reported_at":"$AT","reported_via":"explicit"})"},
      {R"([false,"r","$AT"])",
       R"({"success":false,"result":"r","reported_at":"$AT","reported_via":"explicit"})"},
      {R"([null,null])", "error: invalid length 2, expected struct WorkerResult with 4 elements"},
      {R"({"reported_at":"$AT","reported_via":null})",
       "error: invalid type: null, expected string or map"},
  };
  // A success of false must stay distinct from the null of an unknown outcome, which the first two
  // rows show side by side.
  expect_marked(read_as("WorkerResult"), kMarks, results);
  // An empty array reports length 3, not 0: name, branch and working_dir are optional and are
  // passed over, and started_at is the first field that needs an element. Four elements suffice,
  // after which index becomes 0 and permission_mode "bypass".
  const MessageCase meta[] = {
      {R"([])", "error: invalid length 3, expected struct WorkerMeta with 6 elements"},
      {R"([null,"b",null,"$AT"])",
       R"({"name":null,"branch":"b","working_dir":null,"started_at":"$AT","index":0,"permission_mode":"bypass"})"},
      {R"([null,null,null,"$AT",1,"plan",0])",
       "error: invalid length 7, expected 6 elements in sequence"},
  };
  // The seventh element is refused even though its value 0 would be a valid number, because the
  // count is checked against the six fields.
  expect_marked(read_as("WorkerMeta"), kMarks, meta);
}

// Whether a field may be skipped in an array is a rule of its own, apart from whether it may be
// null. to_session_id accepts null, and in an object it may be missing, but in an array its place
// has to be filled.
TEST(TeamRecords, MessagesAndMergePreviews) {
  // ["$U","$S"] therefore fails at 2, the place of to_session_id. If that field were passed over
  // as other optional fields are, the error would give 3, the place of payload.
  const MessageCase messages[] = {
      {R"(["$U","$S","$T","p"])",
       "error: invalid length 4, expected struct TeamAgentMessage with 5 elements"},
      // The addressee is optional but its element is not.
      {R"(["$U","$S"])",
       "error: invalid length 2, expected struct TeamAgentMessage with 5 elements"},
      {R"({"id":"$U","from_session_id":"$S","to_session_id":"$T","payload":"p","sent_at":"$AT"})",
       R"({"id":"$U","from_session_id":"$S","to_session_id":"$T","payload":"p","sent_at":"$AT"})"},
  };
  // With an addressee given, the message comes back unchanged, which complements the null
  // addressee of the rows in the message tests.
  expect_marked(read_as("TeamAgentMessage"), kMarks, messages);
  // name at position 1 is optional, so ["$S"] fails at 2, the place of branch, and three elements
  // fail at 3, the place of ahead_commits. Four are enough: the two lists become empty, merged
  // false and error null. Null is still refused for changed_files and merged, as their defaults
  // stand in for a missing key and not for a null one.
  const MessageCase previews[] = {
      {R"(["$S"])", "error: invalid length 2, expected struct MergePreview with 8 elements"},
      {R"(["$S",null,"b"])",
       "error: invalid length 3, expected struct MergePreview with 8 elements"},
      {R"(["$S",null,"b",0])",
       R"({"worker_session_id":"$S","name":null,"branch":"b","ahead_commits":0,"changed_files":[],)"
       R"("conflicts":[],"merged":false,"error":null})"},
      {R"({"changed_files":null})", "error: invalid type: null, expected a sequence"},
      {R"({"merged":null})", "error: invalid type: null, expected a boolean"},
      {R"({"ahead_commits":-1})", "error: invalid value: integer `-1`, expected u64"},
  };
  // The rows with a lone bad key lack the required fields as well, and still expect the error of
  // that key, since it is met first.
  expect_marked(read_as("MergePreview"), kMarks, previews);
}

// Covers the two records that agent_model_list carries, read alone. They treat absence in opposite
// ways: a model writes its unset numbers as null, a default leaves its unset keys out.
TEST(TeamRecords, ModelCatalogue) {
  // With four elements the optional numbers at positions 4 to 6 are passed over and source at 7 is
  // named. Eight elements suffice, and recommended becomes false. The limit of context_budget_pct
  // is that of u8: 256 is refused here, while 150 passes in the message test. Names are matched by
  // case, so "Fast" is not "fast".
  const MessageCase models[] = {
      {R"(["p","m","M","balanced"])",
       "error: invalid length 7, expected struct ModelInfo with 9 elements"},
      {R"(["p","m","M","balanced",200000,null,null,"provider"])",
       R"({"provider":"p","id":"m","label":"M","tier":"balanced","context_window":200000,)"
       R"("price_tier_tokens":null,"context_budget_pct":null,"source":"provider","recommended":false})"},
      {R"({"context_budget_pct":256})", "error: invalid value: integer `256`, expected u8"},
      {R"({"tier":"Fast"})",
       "error: unknown variant `Fast`, expected one of `fast`, `balanced`, `deep`"},
      {R"({"source":"catalog"})",
       "error: unknown variant `catalog`, expected one of `provider`, `openrouter`, `config`, "
       "`curated`"},
  };
  // The unknown source error lists four accepted names, so adding a source means changing this row
  // too.
  expect_marked(read_as("ModelInfo"), kMarks, models);
  // Only provider is required, so one array element is enough and an empty object fails on it. Two
  // more fields may follow; a fourth element is refused even when it is null. Missing and null
  // read the same, and neither is written.
  const MessageCase defaults[] = {
      {R"({"provider":"codex","model":null})", R"({"provider":"codex"})"},
      {R"(["codex"])", R"({"provider":"codex"})"},
      {R"(["codex",null,null,null])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({})", "error: missing field `provider`"},
  };
  // The written form holds provider alone in the first two rows, so reading it again gives the
  // same default.
  expect_marked(read_as("ProviderDefault"), kMarks, defaults);
}

// Both types choose their fields by "kind", so the tag decides which keys are required, known or
// ignored. A custom agent needs command and ignores model, while the built-in ones know args and
// model.
TEST(TeamRecords, AgentsAndOrigins) {
  // Null args and an empty list are kept apart, and both come back as given. The array form puts
  // the tag first without counting it, so ["custom"] fails at 0, the place of command, out of two
  // elements. A numeric kind must be below 7, the number of agent kinds. A second model is a
  // duplicate even though the first was null.
  const MessageCase agents[] = {
      {R"({"kind":"codex","args":null})", R"({"kind":"codex","args":null,"model":null})"},
      {R"(["codex"])", R"({"kind":"codex","args":null,"model":null})"},
      {R"({"kind":"claude","args":[]})", R"({"kind":"claude","args":[],"model":null})"},
      {R"({"kind":"opencode","model":"m1","args":["--temperature","0.2"]})",
       R"({"kind":"opencode","args":["--temperature","0.2"],"model":"m1"})"},
      {R"({"kind":"llama","args":"--once"})",
       R"(error: invalid type: string "--once", expected a sequence)"},
      {R"({"kind":"llama","args":[1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"kind":"claude","model":null,"model":"m1"})", "error: duplicate field `model`"},
      {R"({"kind":"custom","args":["--once"]})", "error: missing field `command`"},
      {R"({"kind":"custom","command":"/opt/a","model":"m"})",
       R"({"kind":"custom","command":"/opt/a","args":null})"},
      {R"(["custom"])",
       "error: invalid length 0, expected struct variant TeamAgent::Custom with 2 elements"},
      {R"({"kind":"gemini"})",
       "error: unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`, "
       "`copilot`, `llama`, `custom`"},
      {R"({"kind":7})", "error: invalid value: integer `7`, expected variant index 0 <= i < 7"},
  };
  // args must be a list of strings: a single string is not wrapped into a list, and the number 1
  // is not turned into text.
  expect_marked(read_as("TeamAgent"), kMarks, agents);
  // agent_id and chat_id are two names of one field, so giving both is a duplicate, reported under
  // the current name agent_id. The names `chat` and chat_id are still read, which is why the
  // unknown kind error lists `chat`, but they are written as agent and agent_id.
  const MessageCase origins[] = {
      {R"({"chat_id":"$U","kind":"chat"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"agent","agent_id":"$U","chat_id":"$U"})", "error: duplicate field `agent_id`"},
      {R"({"kind":"agent"})", "error: missing field `agent_id`"},
      {R"({"kind":"team"})",
       "error: unknown variant `team`, expected one of `agent`, `chat`, `session`"},
      {R"({"kind":"session","session_id":5})",
       "error: invalid type: integer `5`, expected a formatted UUID string"},
  };
  // A session origin takes its id as UUID text, so the number 5 fails on its type before any UUID
  // parsing takes place.
  expect_marked(read_as("TeamOrigin"), kMarks, origins);
}

}  // namespace
}  // namespace korvel::testing
