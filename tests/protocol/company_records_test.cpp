// The records of the AI companies: turns, messages, questions and proposals, employees with their
// backlog duty, a company's snapshot and scope, and the owner's roster edit. Optional fields that
// an object may leave out are still required in the array form, except where a record says not.
#include "protocol/company_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" an id, "$T" a time. "$EMP" the keys that an employee requires, "$EMPOUT" that employee
// written again up to its turn. "$SNAP" the keys that a snapshot requires but its counts of
// running employees, "$SNAPOUT" that snapshot written again up to them.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$EMPOUT",
     R"({"id":"lead","name":"L","role":"roles/lead.md","role_text":null,"model":null,)"
     R"("autonomy":"act","wake":null,"repos":["o/r"],"backlog":null,"state":"sleeping",)"},
    {"$EMP",
     R"("id":"lead","name":"L","role":"roles/lead.md","autonomy":"act","repos":["o/r"],)"
     R"("state":"sleeping","spend_today_micros":-5,"daily_budget_micros":9223372036854775807,)"
     R"("turns_today":0,"max_turns_per_day":4294967295,"pending_messages":1)"},
    {"$SNAPOUT",
     R"({"repo":"o/c","paused":false,"config_error":null,"roster_missing":false,)"
     R"("channel_hours":24,"factory_toml":null,"factory_toml_error":null,"employees":[],)"
     R"("messages":[],"asks":[],"proposals":[],)"},
    {"$SNAP",
     R"("repo":"o/c","paused":false,"roster_missing":false,"channel_hours":24,"employees":[],)"
     R"("messages":[],"asks":[],"proposals":[])"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// `$EMP` begins `$EMPOUT` and `$SNAP` begins `$SNAPOUT`, so the longer mark of each pair is listed
// first; keep that order when adding marks. The output marks include their opening brace and the
// input marks do not. `$EMPOUT` stops after `state`, so each expected employee goes on from
// `agent_id`.
TEST(CompanyRecords, TurnsAndMessages) {
  // A reason may be a plain string or an object with the variant as its only key:
  // `{"wake_now":{}}` reads the same and is written back as the string. The unknown key `x` is
  // ignored and not written. A repeated `reason` is an error even when both values agree, and it
  // is reported before the missing `from` and `started_at`.
  const MessageCase turns[] = {
      {R"({"reason":"messages","from":[],"started_at":"$T"})",
       R"({"reason":"messages","from":[],"about_project":null,"started_at":"$T"})"},
      {R"({"reason":{"wake_now":{}},"from":["ann","lead"],"started_at":"$T","about_project":null,"x":1})",
       R"({"reason":"wake_now","from":["ann","lead"],"about_project":null,"started_at":"$T"})"},
      {R"(["correction",[],"$A","$T"])",
       R"({"reason":"correction","from":[],"about_project":"$A","started_at":"$T"})"},
      {"{}", "error: missing field `reason`"},
      {R"({"reason":"messages","from":"ann","started_at":"$T"})",
       R"(error: invalid type: string "ann", expected a sequence)"},
      {R"(["messages",[],null])",
       "error: invalid length 3, expected struct CompanyTurn with 4 elements"},
      {R"({"reason":"nap","from":[],"started_at":"$T"})",
       "error: unknown variant `nap`, expected one of `scheduled`, `messages`, `wake_now`, "
       "`correction`"},
      {R"({"reason":"messages","reason":"messages"})", "error: duplicate field `reason`"},
  };
  expect_type_cases("CompanyTurn", kMarks, turns);
  // The length in the error is the position that could not be filled, which may be more than the
  // number of elements given. With four elements, `about_project` at position 4 falls back to its
  // default and `created_at` at position 5 cannot, so the message says 5. Five elements, the last
  // one null, stop at the same place and give the same text. An array that is too long reports its
  // real count, here 7.
  const MessageCase messages[] = {
      {R"({"id":"$A","from":"lead","to":"owner","text":"hi","created_at":"$T"})",
       R"({"id":"$A","from":"lead","to":"owner","text":"hi","about_project":null,"created_at":"$T"})"},
      {"{}", "error: missing field `id`"},
      {R"(["$A","a","b","t"])",
       "error: invalid length 5, expected struct CompanyMessage with 6 elements"},
      {R"(["$A","a","b","t",null])",
       "error: invalid length 5, expected struct CompanyMessage with 6 elements"},
      {R"(["$A","a","b","t",null,"$T",1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"("hi")", R"(error: invalid type: string "hi", expected struct CompanyMessage)"},
  };
  expect_type_cases("CompanyMessage", kMarks, messages);
}

TEST(CompanyRecords, AsksAndProposals) {
  // Optional fields differ in array form. After five elements `about_project` at position 5 takes
  // its default and reading stops at `created_at`, hence length 6. After seven, `answer` at
  // position 7 has no such default and the array fails, though an object may omit it. `options`
  // may be empty but not absent. The number given for `employee_id` is refused at once, before the
  // fields still missing are noticed.
  const MessageCase asks[] = {
      {R"({"id":"$A","employee_id":"qa","question":"q","options":[],"created_at":"$T"})",
       R"({"id":"$A","employee_id":"qa","question":"q","options":[],"recommendation":null,)"
       R"("about_project":null,"created_at":"$T","answer":null,"answered_at":null})"},
      {R"(["$A","qa","q",["a","b"],"a","$A","$T","b","$T"])",
       R"({"id":"$A","employee_id":"qa","question":"q","options":["a","b"],"recommendation":"a",)"
       R"("about_project":"$A","created_at":"$T","answer":"b","answered_at":"$T"})"},
      {"{}", "error: missing field `id`"},
      {R"({"id":"$A","employee_id":"qa","question":"q","created_at":"$T","answer":"b"})",
       "error: missing field `options`"},
      {R"(["$A","qa","q",[],null])",
       "error: invalid length 6, expected struct CompanyAsk with 9 elements"},
      {R"(["$A","qa","q",[],null,null,"$T"])",
       "error: invalid length 7, expected struct CompanyAsk with 9 elements"},
      {R"({"id":"$A","employee_id":7})", "error: invalid type: integer `7`, expected a string"},
  };
  expect_type_cases("CompanyAsk", kMarks, asks);
  // `item_id` may be left out of an object and is then written as null, but the array needs its
  // eighth element, so seven fail. An unknown state is reported ahead of the other missing fields,
  // so that case needs only an id and a state.
  const MessageCase proposals[] = {
      {R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","state":"open","created_at":"$T"})",
       R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","state":"open",)"
       R"("created_at":"$T","item_id":null})"},
      {R"(["$A","e","r","t","b","started","$T","$A"])",
       R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","state":"started",)"
       R"("created_at":"$T","item_id":"$A"})"},
      {R"(["$A","e","r","t","b","open","$T"])",
       "error: invalid length 7, expected struct CompanyProposal with 8 elements"},
      {R"({"id":"$A","state":"closed"})",
       "error: unknown variant `closed`, expected one of `open`, `started`, `rejected`"},
      {R"({"id":"$A","employee_id":"e","repo":"r","title":"t","body":"b","created_at":"$T"})",
       "error: missing field `state`"},
  };
  expect_type_cases("CompanyProposal", kMarks, proposals);
}

TEST(CompanyRecords, EmployeesWithTheirDutyAndTurn) {
  // The array case numbers its five counters 1 to 5, so that two swapped positions would show in
  // the output. It has 19 elements and gives the duty as an array too, which shows that a nested
  // record may take either form. Here `chat_id` comes before `agent_id`, and the duplicate is
  // still reported under `agent_id`. Several failing cases hold just one or two keys, because a
  // value out of range or an unknown variant stops the read before missing fields are looked for.
  const MessageCase cases[] = {
      {R"({$EMP})",
       R"($EMPOUT"agent_id":null,"next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
       R"("daily_budget_micros":9223372036854775807,"turns_today":0,"max_turns_per_day":4294967295,)"
       R"("pending_messages":1,"turn":null})"},
      // The older agent key; a null duty; an error is written only when there is one.
      {R"({$EMP,"chat_id":"$A","backlog":null,"last_error":"boom","turn":["scheduled",[],null,"$T"]})",
       R"($EMPOUT"agent_id":"$A","next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
       R"("daily_budget_micros":9223372036854775807,"turns_today":0,"max_turns_per_day":4294967295,)"
       R"("pending_messages":1,"turn":{"reason":"scheduled","from":[],"about_project":null,)"
       R"("started_at":"$T"},"last_error":"boom"})"},
      {R"(["lead","L","r",null,null,"act",null,[],["promote",0,[],["wip"]],"over_budget",null,null,)"
       R"(null,1,2,3,4,5,null])",
       R"({"id":"lead","name":"L","role":"r","role_text":null,"model":null,"autonomy":"act",)"
       R"("wake":null,"repos":[],"backlog":{"mode":"promote","max_cards":0,"labels":[],)"
       R"("skip_labels":["wip"]},"state":"over_budget","agent_id":null,"next_wake_at":null,)"
       R"("last_turn_at":null,"spend_today_micros":1,"daily_budget_micros":2,"turns_today":3,)"
       R"("max_turns_per_day":4,"pending_messages":5,"turn":null})"},
      {R"(["lead","L","r",null,null,"act",null,[],null,"over_budget",null,null,null,1,2,3,4,5])",
       "error: invalid length 18, expected struct CompanyEmployee with 20 elements"},
      {R"(["lead","L","r",null,null,"act",null,[],null,"paused",null,null,null,1,2,3,4,5,null,"e",1])",
       "error: invalid length 21, expected 20 elements in sequence"},
      {R"({$EMP,"chat_id":"$A","agent_id":"$A"})", "error: duplicate field `agent_id`"},
      {R"({$EMP,"backlog":{}})", "error: missing field `mode`"},
      {R"({$EMP,"backlog":{"mode":"refine","max_cards":1,"skip_labels":[]}})",
       "error: missing field `labels`"},
      {R"({$EMP,"backlog":{"mode":"off","max_cards":1,"labels":[],"skip_labels":[]}})",
       "error: unknown variant `off`, expected `refine` or `promote`"},
      {R"({$EMP,"backlog":{"mode":"refine","max_cards":4294967296,"labels":[],"skip_labels":[]}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"spend_today_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"lead","state":"overBudget"})",
       "error: unknown variant `overBudget`, expected one of `sleeping`, `queued`, `working`, "
       "`over_budget`, `paused`"},
      {R"({"id":"lead","name":"L","role":"r","autonomy":"act","repos":[],"state":"queued",)"
       R"("spend_today_micros":0,"daily_budget_micros":0,"turns_today":0,"max_turns_per_day":0})",
       "error: missing field `pending_messages`"},
      {R"({$EMP,"turn":{"reason":"messages","from":[]}})", "error: missing field `started_at`"},
  };
  expect_type_cases("CompanyEmployee", kMarks, cases);
}

TEST(CompanyRecords, SnapshotsAndTheirScope) {
  // `$SNAP` leaves out both counts so that a case can omit or break them. They are not compared
  // with each other: 4294967295 running with a maximum of 2 is accepted. The three optional texts
  // are written as null whether absent or null. As `$SNAP` already has `messages`, giving the key
  // again fails as a duplicate before the bad message in it is read. The last case therefore
  // spells out its keys without the mark, and the message's missing `from` is reported ahead of
  // the absent `asks` and `proposals`.
  const MessageCase snapshots[] = {
      {R"({$SNAP,"running":4294967295,"max_running":2})",
       R"($SNAPOUT"running":4294967295,"max_running":2})"},
      {R"({$SNAP,"running":0,"max_running":2,"config_error":null,"factory_toml":null,"factory_toml_error":null})",
       R"($SNAPOUT"running":0,"max_running":2})"},
      {"{}", "error: missing field `repo`"},
      {R"({$SNAP})", "error: missing field `running`"},
      {R"({"repo":"o/c","paused":false,"roster_missing":false,"channel_hours":24,"asks":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({$SNAP,"running":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"repo":"o/c","paused":"no"})",
       R"(error: invalid type: string "no", expected a boolean)"},
      {R"(["o/c",false,null,false,24,null,null,[],[],[],[],0])",
       "error: invalid length 12, expected struct CompanySnapshot with 13 elements"},
      {R"(["o/c",false,null,false,24,null,null,[],[],[],[],0,1,2])",
       "error: invalid length 14, expected 13 elements in sequence"},
      {R"({$SNAP,"running":0,"max_running":2,"messages":[{"id":"$A"}]})",
       "error: duplicate field `messages`"},
      {R"({"repo":"o/c","paused":false,"roster_missing":false,"channel_hours":24,"employees":[],)"
       R"("messages":[{"id":"$A"}]})",
       "error: missing field `from`"},
  };
  expect_type_cases("CompanySnapshot", kMarks, snapshots);
  // The tag need not come first in an object: `project_id` before `kind` is read, and written back
  // with `kind` in front. The kind also decides the name of the id key, `account_id` for an
  // organization and `project_id` for a project. In an array the tag is taken off before counting,
  // so `["project"]` has length 0. The bare string `"project"` is refused, because a scope needs
  // its id. In the expected texts the first closing brace ends the snapshot and the second ends
  // the whole record.
  const MessageCase companies[] = {
      {R"({"scope":{"project_id":"$A","kind":"project"},"company":{$SNAP,"running":0,"max_running":1}})",
       R"({"scope":{"kind":"project","project_id":"$A"},"company":$SNAPOUT"running":0,"max_running":1}})"},
      {R"([["organization","$A"],{$SNAP,"running":0,"max_running":1}])",
       R"({"scope":{"kind":"organization","account_id":"$A"},"company":$SNAPOUT"running":0,"max_running":1}})"},
      {R"({"scope":{"project_id":"$A"}})", "error: missing field `kind`"},
      {R"({"scope":{"kind":"team"}})",
       "error: unknown variant `team`, expected `organization` or `project`"},
      {R"({"scope":{"kind":"organization"}})", "error: missing field `account_id`"},
      {R"({"scope":["project"]})",
       "error: invalid length 0, expected struct variant CompanyScope::Project with 1 element"},
      {R"({"scope":"project"})",
       R"(error: invalid type: string "project", expected internally tagged enum CompanyScope)"},
      {R"([["organization","$A"]])",
       "error: invalid length 1, expected struct FactoryCompany with 2 elements"},
  };
  expect_type_cases("FactoryCompany", kMarks, companies);
}

TEST(CompanyRecords, RosterEditsDefineEveryEmployeeWhole) {
  // The second case nests arrays all the way down, from roster to employee list to employee to
  // duty. The positions of an edit are not those of a live employee: `wake` comes before
  // `autonomy`, and the budget and turn limit come before `repos`. An empty employee list is
  // valid, but `channel_hours` has no default.
  const MessageCase rosters[] = {
      {R"({"channel_hours":8,"employees":[]})", R"({"channel_hours":8,"employees":[]})"},
      {R"([8,[["qa","Q","r","t","m","every 1h","propose",0,1,["o/r"],["refine",2,["a"],[]]]]])",
       R"({"channel_hours":8,"employees":[{"id":"qa","name":"Q","role":"r","role_text":"t",)"
       R"("model":"m","wake":"every 1h","autonomy":"propose","daily_budget_micros":0,)"
       R"("max_turns_per_day":1,"repos":["o/r"],"backlog":{"mode":"refine","max_cards":2,)"
       R"("labels":["a"],"skip_labels":[]}}]})"},
      {R"({"employees":[]})", "error: missing field `channel_hours`"},
      {R"({"channel_hours":8,"employees":[{"id":"qa"}]})", "error: missing field `name`"},
  };
  expect_type_cases("CompanyRosterEdit", kMarks, rosters);
  // `state` and `turns_today` are skipped as unknown keys and do not come back in the output. An
  // edit has no element that may be left off: ten fail because `backlog`, at position 10, must be
  // given even when it is null. In an object it may be absent, so the last case names only
  // `autonomy` as missing. A negative budget is accepted, and only the i64 range limits it here.
  const MessageCase employees[] = {
      // The live state of an employee is no part of an edit.
      {R"({"id":"qa","name":"Q","role":"r","autonomy":"act","daily_budget_micros":-5,)"
       R"("max_turns_per_day":3,"repos":[],"state":"working","turns_today":2,"backlog":null})",
       R"({"id":"qa","name":"Q","role":"r","role_text":null,"model":null,"wake":null,)"
       R"("autonomy":"act","daily_budget_micros":-5,"max_turns_per_day":3,"repos":[],"backlog":null})"},
      {R"(["qa","Q","r",null,null,null,"act",1,2,[]])",
       "error: invalid length 10, expected struct CompanyEmployeeEdit with 11 elements"},
      {R"({"id":"qa","name":"Q","role":"r","autonomy":"act","daily_budget_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"qa","name":"Q","role":"r","autonomy":"boss"})",
       "error: unknown variant `boss`, expected one of `observe`, `propose`, `act`"},
      {R"({"id":"qa","name":"Q","role":"r","daily_budget_micros":1,"max_turns_per_day":1,"repos":[]})",
       "error: missing field `autonomy`"},
  };
  expect_type_cases("CompanyEmployeeEdit", kMarks, employees);
}

}  // namespace
}  // namespace korvel::testing
