// AI company records read from parsed JSON values: the employees with their duty and turn, the
// snapshot with its channel, asks and proposals, and what the owner sends a company (its scope,
// an action, a roster edit). Each value read is also written into a JSON value and read back.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$EMP" the keys an employee requires; "$EOUT" that employee written again, up to and without
// its turn. "$SNAP" the keys a snapshot requires but its two counts; "$SNAPOUT" that snapshot
// written again, up to its counts. "$EDIT" the keys a roster's employee requires. "$A" an id,
// "$T" a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$EMP", R"("id":"e1","name":"n","role":"r.md","autonomy":"act","repos":[],)"
             R"("state":"sleeping","spend_today_micros":-5,"daily_budget_micros":100,)"
             R"("turns_today":0,"max_turns_per_day":4,"pending_messages":0)"},
    {"$EOUT", R"({"id":"e1","name":"n","role":"r.md","role_text":null,"model":null,)"
              R"("autonomy":"act","wake":null,"repos":[],"backlog":null,"state":"sleeping",)"
              R"("agent_id":null,"next_wake_at":null,"last_turn_at":null,)"
              R"("spend_today_micros":-5,"daily_budget_micros":100,"turns_today":0,)"
              R"("max_turns_per_day":4,"pending_messages":0,)"},
    {"$SNAPOUT", R"({"repo":"r","paused":false,"config_error":null,"roster_missing":false,)"
                 R"("channel_hours":24,"factory_toml":null,"factory_toml_error":null,)"
                 R"("employees":[],"messages":[],"asks":[],"proposals":[],)"},
    {"$SNAP", R"("repo":"r","paused":false,"roster_missing":false,"channel_hours":24,)"
              R"("employees":[],"messages":[],"asks":[],"proposals":[])"},
    {"$EDIT", R"("id":"e","name":"n","role":"r","autonomy":"act","daily_budget_micros":-5,)"
              R"("max_turns_per_day":3,"repos":[])"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Each case pairs an input with either the object written back or, after "error: ", the exact text
// of the failure. $EMP has no braces, so the case supplies both; $EOUT already holds its opening
// brace, and an expected text only adds the turn and the closing brace. Where a case changes a
// field in the middle, $EOUT no longer fits and the object is spelled out in full.
TEST(CompanyValueRoad, Employees) {
  // A changed or bad value is often appended after $EMP, which already holds a good one under the
  // same key. That works only because the later of two equal keys wins in a parsed object:
  // {$EMP,"state":"overBudget"} is read with overBudget, not refused as a duplicate. chat_id and
  // agent_id are different keys, so both survive parsing and collide at the field. The integers
  // sit on the edges: 4294967295, the largest unsigned 32-bit value, is kept as max_cards, while
  // 9223372036854775808 is one above the largest i64 and fails.
  const MessageCase employees[] = {
      // Every optional key but the error is written, null when none; the error only when set.
      {"{$EMP}", R"($EOUT"turn":null})"},
      {R"({$EMP,"last_error":"boom","x":{"y":[1]}})", R"($EOUT"turn":null,"last_error":"boom"})"},
      // The older key of the agent fills the same field and is written under the new one; both
      // keys at once fill it twice.
      {R"({$EMP,"chat_id":"$A"})",
       R"({"id":"e1","name":"n","role":"r.md","role_text":null,"model":null,"autonomy":"act",)"
       R"("wake":null,"repos":[],"backlog":null,"state":"sleeping","agent_id":"$A",)"
       R"("next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
       R"("daily_budget_micros":100,"turns_today":0,"max_turns_per_day":4,"pending_messages":0,)"
       R"("turn":null})"},
      {R"({$EMP,"chat_id":"$A","agent_id":"$A"})", "error: duplicate field `agent_id`"},
      // A parsed object keeps the later of a repeated key.
      {R"({$EMP,"state":"queued","state":"over_budget"})",
       R"({"id":"e1","name":"n","role":"r.md","role_text":null,"model":null,"autonomy":"act",)"
       R"("wake":null,"repos":[],"backlog":null,"state":"over_budget","agent_id":null,)"
       R"("next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
       R"("daily_budget_micros":100,"turns_today":0,"max_turns_per_day":4,"pending_messages":0,)"
       R"("turn":null})"},
      {R"({$EMP,"state":"overBudget"})",
       "error: unknown variant `overBudget`, expected one of `sleeping`, `queued`, `working`, "
       "`over_budget`, `paused`"},
      {R"({$EMP,"autonomy":{"Act":null}})",
       "error: unknown variant `Act`, expected one of `observe`, `propose`, `act`"},
      {R"({"id":"e1","name":"n","role":"r.md","autonomy":"act","repos":[],"state":"sleeping",)"
       R"("spend_today_micros":0,"daily_budget_micros":0,"turns_today":0,"max_turns_per_day":0})",
       "error: missing field `pending_messages`"},
      {R"({$EMP,"spend_today_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      // The duty and the turn name all their fields, and fail the employee.
      {R"({$EMP,"backlog":{}})", "error: missing field `mode`"},
      {R"({$EMP,"backlog":{"mode":"promote","max_cards":1,"skip_labels":[]}})",
       "error: missing field `labels`"},
      {R"({$EMP,"backlog":{"mode":"off","max_cards":1,"labels":[],"skip_labels":[]}})",
       "error: unknown variant `off`, expected `refine` or `promote`"},
      {R"({$EMP,"turn":{"reason":"wake_now","from":"boss","started_at":"$T"}})",
       R"(error: invalid type: string "boss", expected a sequence)"},
      {R"({$EMP,"backlog":["refine",4294967295,["a"],[]],"turn":["wake_now",["boss"],null,"$T"]})",
       R"({"id":"e1","name":"n","role":"r.md","role_text":null,"model":null,"autonomy":"act",)"
       R"("wake":null,"repos":[],"backlog":{"mode":"refine","max_cards":4294967295,)"
       R"("labels":["a"],"skip_labels":[]},"state":"sleeping","agent_id":null,)"
       R"("next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
       R"("daily_budget_micros":100,"turns_today":0,"max_turns_per_day":4,"pending_messages":0,)"
       R"("turn":{"reason":"wake_now","from":["boss"],"about_project":null,"started_at":"$T"}})"},
  };
  // The errors carry no line or column, because the record is read from a value that is already
  // parsed and not from text. When several required fields are absent, the first in the written
  // order is named: an empty duty reports mode, although its labels are absent too.
  expect_value_cases("CompanyEmployee", kMarks, employees);
  // Only the error may be left off the array form; every other optional field needs its null.
  const MessageCase arrays[] = {
      {R"(["e1","n","r.md",null,null,"act",null,[],null,"sleeping",null,null,null,-5,100,0,4,0,null])",
       R"($EOUT"turn":null})"},
      {R"(["e1","n","r.md",null,null,"act",null,[],null,"sleeping",null,null,null,-5,100,0,4,0,null,"boom"])",
       R"($EOUT"turn":null,"last_error":"boom"})"},
      {R"(["e1","n","r.md",null,null,"act",null,[],null,"sleeping",null,null,null,-5,100,0,4,0])",
       "error: invalid length 18, expected struct CompanyEmployee with 20 elements"},
      {R"(["e1","n","r.md"])",
       "error: invalid length 3, expected struct CompanyEmployee with 20 elements"},
      {R"(["e1","n","r.md",null,null,"act",null,[],null,"sleeping",null,null,null,-5,100,0,4,0,null,"boom",1])",
       "error: invalid length 21, expected fewer elements in array"},
  };
  // The array order is that of the written object, and the length in an error is the position of
  // the first element that could not be filled. Eighteen elements end with pending_messages, so
  // the turn at index 18 is missing. Nineteen end with the turn's null and pass, and twenty add
  // the error. A twenty-first is refused, whereas an unknown key such as "x" in the object form is
  // passed over.
  expect_value_cases("CompanyEmployee", kMarks, arrays);
}

// Snapshot cases keep the four lists empty, and the records that go into the lists asks, messages
// and proposals get a table of their own, with the type named in each row. $SNAP lacks running and
// max_running, so a case that should pass has to add both. Keep in mind when renaming marks that
// $SNAP is also the beginning of $SNAPOUT; the longer one stands first in the list of marks.
TEST(CompanyValueRoad, SnapshotsAndTheirLists) {
  // The cases for asks and paused again rely on the later key replacing the one in $SNAP. A null
  // is not taken for an empty list: asks has to be [] when there are none, while config_error and
  // factory_toml may be null. The count running takes 4294967295 and refuses -1, so both ends of
  // the unsigned 32-bit range are covered.
  const MessageCase snapshots[] = {
      {R"({$SNAP,"running":0,"max_running":2})", R"($SNAPOUT"running":0,"max_running":2})"},
      {R"({$SNAP,"running":4294967295,"max_running":2,"config_error":"bad","factory_toml":null})",
       R"({"repo":"r","paused":false,"config_error":"bad","roster_missing":false,)"
       R"("channel_hours":24,"factory_toml":null,"factory_toml_error":null,"employees":[],)"
       R"("messages":[],"asks":[],"proposals":[],"running":4294967295,"max_running":2})"},
      {"{}", "error: missing field `repo`"},
      {"{$SNAP}", "error: missing field `running`"},
      {R"({$SNAP,"running":-1,"max_running":2})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({$SNAP,"running":0,"max_running":2,"asks":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({$SNAP,"running":0,"max_running":2,"paused":"no"})",
       R"(error: invalid type: string "no", expected a boolean)"},
      {R"(["r",false,null,false,24,null,null,[],[],[],[],0,2])",
       R"($SNAPOUT"running":0,"max_running":2})"},
      {R"(["r",false,null,false,24,null,null,[],[],[],[],0])",
       "error: invalid length 12, expected struct CompanySnapshot with 13 elements"},
      {R"(["r",false,null,false,24,null,null,[],[],[],[],0,2,3])",
       "error: invalid length 14, expected fewer elements in array"},
  };
  // The array form has thirteen elements, and the last, max_running, is required, so no shorter
  // array can pass: twelve fail for want of it and fourteen are one too many. The nulls at index
  // 2, 5 and 6 hold the places of config_error, factory_toml and factory_toml_error; dropping one
  // would shift the values after it into the wrong fields.
  expect_value_cases("CompanySnapshot", kMarks, snapshots);
  // A reported length can exceed the number of elements given. The ask with five elements ends at
  // recommendation; about_project at index 5 may be absent and is passed over, so created_at at
  // index 6 is the first real gap and the error says 6. The message with four elements says 5 for
  // the same reason.
  const TypedCase entries[] = {
      // An unanswered ask has every key, its options possibly empty.
      {"CompanyAsk",
       R"({"id":"$A","employee_id":"e","question":"q","options":[],"created_at":"$T","rank":1})",
       R"({"id":"$A","employee_id":"e","question":"q","options":[],"recommendation":null,)"
       R"("about_project":null,"created_at":"$T","answer":null,"answered_at":null})"},
      {"CompanyAsk", R"({"id":"$A","employee_id":"e","question":"q","created_at":"$T"})",
       "error: missing field `options`"},
      // Only "about_project" may be passed over in an array: "answer" needs its null.
      {"CompanyAsk", R"(["$A","e","q",[],null])",
       "error: invalid length 6, expected struct CompanyAsk with 9 elements"},
      {"CompanyAsk", R"(["$A","e","q",[],null,null,"$T"])",
       "error: invalid length 7, expected struct CompanyAsk with 9 elements"},
      {"CompanyMessage", R"(["$A","e","all","hi"])",
       "error: invalid length 5, expected struct CompanyMessage with 6 elements"},
      {"CompanyMessage", R"({"id":"$A","from":"e","to":"all","text":"hi","created_at":"$T"})",
       R"({"id":"$A","from":"e","to":"all","text":"hi","about_project":null,"created_at":"$T"})"},
      {"CompanyProposal", R"(["$A","e","r","t","b",{"started":null},"$T",null])",
       R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","state":"started",)"
       R"("created_at":"$T","item_id":null})"},
      {"CompanyProposal", R"(["$A","e","r","t","b","open","$T"])",
       "error: invalid length 7, expected struct CompanyProposal with 8 elements"},
      {"CompanyProposal",
       R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","state":"Open","created_at":"$T"})",
       "error: unknown variant `Open`, expected one of `open`, `started`, `rejected`"},
  };
  // A state without data can be given as its plain text or as an object with that text as the
  // single key and null as its value, so {"started":null} is read as started and written back as
  // "started". The text has to match in case, which is why Open fails. item_id may be null, but an
  // array of seven elements that leaves it off fails.
  expect_typed_value_cases(kMarks, entries);
}

// Scopes and actions are told apart by a tag, kind for a scope and type for an action. In an
// object the tag may stand behind the other keys, in an array it has to be the first element, and
// the objects written here start with it.
TEST(CompanyValueRoad, ScopesActionsAndRosterEdits) {
  // The tag decides which id is required. With kind project, an account_id is just an unknown key
  // and is passed over, so the error is the missing project_id and not a wrong key. The last case
  // nests two array forms, the company and its snapshot; $SNAPOUT brings the snapshot's opening
  // brace, so the two braces at the end close the snapshot and the company.
  const TypedCase scopes[] = {
      {"CompanyScope", R"({"account_id":"$A","kind":"organization"})",
       R"({"kind":"organization","account_id":"$A"})"},
      {"CompanyScope", R"(["project","$A"])", R"({"kind":"project","project_id":"$A"})"},
      {"CompanyScope", R"({"kind":"project","account_id":"$A"})",
       "error: missing field `project_id`"},
      {"CompanyScope", R"({"kind":"team"})",
       "error: unknown variant `team`, expected `organization` or `project`"},
      {"CompanyScope", R"({"project_id":"$A"})", "error: missing field `kind`"},
      {"FactoryCompany",
       R"([{"kind":"project","project_id":"$A"},["r",false,null,false,24,null,null,[],[],[],[],0,2]])",
       R"({"scope":{"kind":"project","project_id":"$A"},"company":$SNAPOUT"running":0,"max_running":2}})"},
  };
  expect_typed_value_cases(kMarks, scopes);
  // The element count in an array error leaves out the tag: ["answer","$A"] holds one of the two
  // fields, hence length 1. pause takes no fields, so an employee_id sent with it is dropped when
  // written, while wake_now fails without one. An unknown action is an error that lists every
  // accepted name, so adding an action changes that expected text.
  const MessageCase actions[] = {
      {R"({"type":"pause","employee_id":"e"})", R"({"type":"pause"})"},
      {R"({"answer":"yes","ask_id":"$A","type":"answer"})",
       R"({"type":"answer","ask_id":"$A","answer":"yes"})"},
      {R"(["answer","$A"])",
       "error: invalid length 1, expected struct variant CompanyAction::Answer with 2 elements"},
      {R"({"type":"wake_now"})", "error: missing field `employee_id`"},
      {R"({"type":"wake"})",
       "error: unknown variant `wake`, expected one of `pause`, `resume`, `wake_now`, `answer`, "
       "`approve_proposal`, `reject_proposal`, `reload`, `init_repo`, `save_roster`, "
       "`save_rules`"},
      {R"({"type":"approve_proposal","proposal_id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      // No rules text is written as null, not left out.
      {R"({"type":"save_rules"})", R"({"type":"save_rules","factory_toml":null})"},
      {R"("pause")",
       R"(error: invalid type: string "pause", expected internally tagged enum CompanyAction)"},
      // A roster edit defines each employee whole, without its live state.
      {R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[{$EDIT,"state":"working","turns_today":1}]}})",
       R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[{"id":"e","name":"n",)"
       R"("role":"r","role_text":null,"model":null,"wake":null,"autonomy":"act",)"
       R"("daily_budget_micros":-5,"max_turns_per_day":3,"repos":[],"backlog":null}]}})"},
      // Two employees, in the order given, one in each form.
      {R"({"type":"save_roster","roster":[24,[["f","m","q",null,null,"0 9 * * *","propose",0,1,)"
       R"(["a"],null],{$EDIT,"backlog":["refine",2,[],["skip"]]}]]})",
       R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[{"id":"f","name":"m",)"
       R"("role":"q","role_text":null,"model":null,"wake":"0 9 * * *","autonomy":"propose",)"
       R"("daily_budget_micros":0,"max_turns_per_day":1,"repos":["a"],"backlog":null},)"
       R"({"id":"e","name":"n","role":"r","role_text":null,"model":null,"wake":null,)"
       R"("autonomy":"act","daily_budget_micros":-5,"max_turns_per_day":3,"repos":[],)"
       R"("backlog":{"mode":"refine","max_cards":2,"labels":[],"skip_labels":["skip"]}}]}})"},
      {R"({"type":"save_roster","roster":[24,[["e","n","r",null,null,null,"act",-5,3,[]]]]})",
       "error: invalid length 10, expected struct CompanyEmployeeEdit with 11 elements"},
      {R"({"type":"save_roster","roster":{"channel_hours":24}})",
       "error: missing field `employees`"},
      {R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[{$EDIT,"autonomy":"boss"}]}})",
       "error: unknown variant `boss`, expected one of `observe`, `propose`, `act`"},
  };
  // The array order of an edited employee differs from that of CompanyEmployee: wake comes before
  // autonomy here and after it there, so the two array forms cannot be swapped. An edit has eleven
  // elements, the last being backlog. It may be missing from an object, as in $EDIT, but ten
  // elements in an array fail because its null is required there.
  expect_value_cases("CompanyAction", kMarks, actions);
}

}  // namespace
}  // namespace korvel::testing
