// The employees of an AI company: the older key of the agent, a positional employee that may
// leave off only its last error, the backlog duty that names all its fields, and the turn.
#include "protocol/company_employee_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {

namespace {

// "$E" the required keys of an employee; "$EOUT" that employee written again without its closing
// brace, "$EO1" and "$EO2" its keys before and after "agent_id"; "$A" an id, "$T" a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$EOUT", R"($EO1"agent_id":null,$EO2)"},
    {"$EO1", R"({"id":"e","name":"n","role":"r.md","role_text":null,"model":null,"autonomy":"act",)"
             R"("wake":null,"repos":["o/r"],"backlog":null,"state":"over_budget",)"},
    {"$EO2", R"("next_wake_at":null,"last_turn_at":null,"spend_today_micros":-5,)"
             R"("daily_budget_micros":9223372036854775807,"turns_today":0,)"
             R"("max_turns_per_day":4294967295,"pending_messages":1,"turn":null)"},
    {"$E",
     R"("id":"e","name":"n","role":"r.md","autonomy":"act","repos":["o/r"],"state":"over_budget",)"
     R"("spend_today_micros":-5,"daily_budget_micros":9223372036854775807,"turns_today":0,)"
     R"("max_turns_per_day":4294967295,"pending_messages":1)"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// The order of the marks matters when one is added: `$E` is a prefix of `$EOUT`, `$EO1` and
// `$EO2`, and `$EOUT` holds the other two in its own text, so the longer names stand before `$E`
// and `$EOUT` before its parts.
TEST(CompanyEmployeeRecords, EmployeeObjects) {
  // Values are checked as they are read, and this decides where a bad key goes. One that `$E` also
  // holds, such as `spend_today_micros`, is put before `$E`: its own error then comes first, where
  // after `$E` it would be a duplicate field. Keys that `$E` lacks can follow it. The missing
  // `pending_messages` case spells out its keys because `$E` supplies that one. `$E` itself
  // carries the largest i64 and u32, so the first case also covers those limits.
  const MessageCase cases[] = {
      // Every optional field absent reads as none; all but the last error are written as null.
      {"{$E}", "$EOUT}"},
      {R"({$E,"turn":null,"backlog":null,"last_error":null})", "$EOUT}"},
      {R"({$E,"last_error":"boom"})", R"($EOUT,"last_error":"boom"})"},
      // The older key of the agent fills the same field; both together are one field twice.
      {R"({$E,"chat_id":"$A"})", R"($EO1"agent_id":"$A",$EO2})"},
      {R"({$E,"agent_id":"$A","chat_id":"$A"})", "error: duplicate field `agent_id`"},
      {R"({"spend_today_micros":9223372036854775808,$E})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"pending_messages":null,$E})", "error: invalid type: null, expected u32"},
      {R"({"id":"e","name":"n","role":"r.md","autonomy":"act","repos":[],"state":"paused",)"
       R"("spend_today_micros":0,"daily_budget_micros":0,"turns_today":0,"max_turns_per_day":0})",
       "error: missing field `pending_messages`"},
      {R"({"state":"overBudget",$E})",
       "error: unknown variant `overBudget`, expected one of `sleeping`, `queued`, `working`, "
       "`over_budget`, `paused`"},
      {R"({"autonomy":null,$E})", "error: invalid type: null, expected string or map"},
  };
  expect_type_cases("CompanyEmployee", kMarks, cases);
}

TEST(CompanyEmployeeRecords, PositionalEmployeeMayLeaveOffOnlyItsLastError) {
  // The array has 20 positions with `turn` at 18 and `last_error` at 19, counted from 0. Nineteen
  // elements therefore pass, with a null turn in place. Eighteen fail, although an object may omit
  // `turn`. A short array is reported with the record's name, a long one only with the expected
  // count.
  const MessageCase cases[] = {
      {R"(["e","n","r.md",null,null,"act",null,["o/r"],null,"over_budget",null,null,null,-5,)"
       R"(9223372036854775807,0,4294967295,1,null])",
       "$EOUT}"},
      {R"(["e","n","r.md",null,null,"act",null,["o/r"],null,"over_budget",null,null,null,-5,)"
       R"(9223372036854775807,0,4294967295,1,null,"boom"])",
       R"($EOUT,"last_error":"boom"})"},
      {R"(["e","n","r.md",null,null,"act",null,[],null,"paused",null,null,null,0,0,0,0,0])",
       "error: invalid length 18, expected struct CompanyEmployee with 20 elements"},
      {R"(["e","n","r.md",null,null,"act",null,[],null,"paused",null,null,null,0,0,0,0,0,null,)"
       R"(null,1])",
       "error: invalid length 21, expected 20 elements in sequence"},
  };
  expect_type_cases("CompanyEmployee", kMarks, cases);
}

TEST(CompanyEmployeeRecords, BacklogDutiesNameAllTheirFields) {
  // An empty list is a valid value for either label field, but it must be written: leaving out
  // `labels` is an error and does not mean no labels. `max_cards` takes the full u32 range, 0 to
  // 4294967295, and fails one step outside it on each side.
  const MessageCase cases[] = {
      {R"({"mode":"promote","max_cards":4294967295,"labels":["a"],"skip_labels":[]})",
       R"({"mode":"promote","max_cards":4294967295,"labels":["a"],"skip_labels":[]})"},
      {R"(["refine",0,[],["wip"]])",
       R"({"mode":"refine","max_cards":0,"labels":[],"skip_labels":["wip"]})"},
      {"{}", "error: missing field `mode`"},
      {R"({"mode":"refine","max_cards":1,"skip_labels":[]})", "error: missing field `labels`"},
      {R"({"mode":"off","max_cards":1,"labels":[],"skip_labels":[]})",
       "error: unknown variant `off`, expected `refine` or `promote`"},
      {R"({"mode":"refine","max_cards":-1,"labels":[],"skip_labels":[]})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"mode":"refine","max_cards":4294967296,"labels":[],"skip_labels":[]})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"(["refine",1,[]])",
       "error: invalid length 3, expected struct CompanyBacklogDuty with 4 elements"},
  };
  expect_type_cases("CompanyBacklogDuty", kMarks, cases);
}

TEST(CompanyEmployeeRecords, TurnsAndTheDutyFailTheEmployee) {
  // A single name is not turned into a list of one, so `from` must be an array. In array form the
  // null for `about_project` holds position 2, and the case with three elements fails for want of
  // `started_at` at position 3.
  const MessageCase turn[] = {
      {R"({"reason":"wake_now","from":[],"started_at":"$T"})",
       R"({"reason":"wake_now","from":[],"about_project":null,"started_at":"$T"})"},
      {R"({"reason":"messages","from":"ceo","started_at":"$T"})",
       R"(error: invalid type: string "ceo", expected a sequence)"},
      {R"(["scheduled",["a"],null])",
       "error: invalid length 3, expected struct CompanyTurn with 4 elements"},
      {"{}", "error: missing field `reason`"},
  };
  expect_type_cases("CompanyTurn", kMarks, turn);
  // An empty backlog object is not the same as a null one: null means no duty, while `{}` is read
  // as a duty and fails on its first field. Errors of the nested duty and turn reach the employee
  // with their text unchanged.
  const MessageCase employee[] = {
      {R"({$E,"backlog":{}})", "error: missing field `mode`"},
      {R"({"repos":null,$E})", "error: invalid type: null, expected a sequence"},
      {R"({$E,"turn":{"reason":"idle","from":[],"started_at":"$T"}})",
       "error: unknown variant `idle`, expected one of `scheduled`, `messages`, `wake_now`, "
       "`correction`"},
  };
  expect_type_cases("CompanyEmployee", kMarks, employee);
}

}  // namespace
}  // namespace korvel::testing
