// The records that the factory's run attaches to a work item: risks, reviews and findings;
// holdouts and deploys; stage runs, evidence and decisions.
#include "protocol/factory_item_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U" an id, "$T" a time. "$ITEM" the thirteen keys that an item must have ("$IDS", "$COUNTS"
// and "$TIMES" parts of them) and "$PLAIN" that item written again, every other field at its
// default: "$H1" and "$H2" the keys around "state", "$MID" those after "agent_id" up to
// "detail", "$TAIL" those from "created_at" on; "$CTX" the empty context.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ITEM",
     R"($IDS,"repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued",$COUNTS,$TIMES)"},
    {"$PLAIN", R"($H1"state":"queued",$H2$MID$TAIL})"},
    {"$IDS", R"("id":"$U","project_id":"$U","card_id":"$U")"},
    {"$COUNTS", R"("check_attempts":1,"ci_fix_attempts":2,"review_rounds":3,"cost_micros":-5)"},
    {"$TIMES", R"("created_at":"$T","updated_at":"$T")"},
    {"$H1", R"({"id":"$U","project_id":"$U","card_id":"$U","account_id":null,"repo":"o/r",)"
            R"("source":{"kind":"red_ci"},"title":"t",)"},
    {"$H2", R"("branch":null,"pull_number":null,"pull_url":null,"agent_id":null,)"},
    {"$MID",
     R"("check_attempts":1,"ci_fix_attempts":2,"max_check_attempts":0,"max_ci_fix_attempts":0,)"
     R"("review_rounds":3,"cost_micros":-5,"context":$CTX,"detail":null,)"},
    {"$TAIL",
     R"("created_at":"$T","updated_at":"$T","merged_at":null,"approved_at":null,"risk":null,)"
     R"("review":null,"plan":null,"holdouts":null,"audit":null,"deploy":null,"recipe":null,)"
     R"("stop_limit":null,"decision":null,"push_hold":null)"},
    {"$CTX", R"({"tokens":0,"peak_tokens":0,"limit":0,"soft_limit":0,"refreshes":0,"samples":[],)"
             R"("warning":null,"context_stops":0,"runaway_stops":0})"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(FactoryItemRecords, RisksReviewsAndFindings) {
  const MessageCase risk[] = {
      {R"({"reasons":[],"tier":{"t2":null}})", R"({"tier":"t2","reasons":[]})"},
      {R"(["t3",["auth","schema"]])", R"({"tier":"t3","reasons":["auth","schema"]})"},
      {R"({"tier":"t4","reasons":[]})",
       "error: unknown variant `t4`, expected one of `t0`, `t1`, `t2`, `t3`"},
      {R"({"tier":"t1"})", "error: missing field `reasons`"},
      {R"({"reasons":[]})", "error: missing field `tier`"},
      {R"(["t1"])", "error: invalid length 1, expected struct FactoryRisk with 2 elements"},
      {R"(["t1",[],null])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"("t1")", R"(error: invalid type: string "t1", expected struct FactoryRisk)"},
  };
  expect_type_cases("FactoryRisk", kMarks, risk);
  // "file" comes before the required text, so a short array gives the text to "file".
  const MessageCase finding[] = {
      {R"({"severity":"p1","text":"t"})", R"({"severity":"p1","file":null,"text":"t"})"},
      {R"({"severity":"p2","file":null,"text":"t","line":4})",
       R"({"severity":"p2","file":null,"text":"t"})"},
      {R"(["p3","a.rs","t"])", R"({"severity":"p3","file":"a.rs","text":"t"})"},
      {R"(["p1"])", "error: invalid length 2, expected struct FactoryFinding with 3 elements"},
      {R"(["p1","t"])", "error: invalid length 2, expected struct FactoryFinding with 3 elements"},
      {R"({"severity":"P1","text":"t"})",
       "error: unknown variant `P1`, expected one of `p1`, `p2`, `p3`"},
      {R"({"file":"a.rs","text":"t"})", "error: missing field `severity`"},
      {R"({"severity":"p1","text":"t","text":"u"})", "error: duplicate field `text`"},
  };
  expect_type_cases("FactoryFinding", kMarks, finding);
  const MessageCase review[] = {
      {R"({"findings":[],"walkthrough":"w","questions":[]})",
       R"({"model":null,"findings":[],"walkthrough":"w","questions":[]})"},
      {R"([null,[["p2",null,"t"]],"w",["why?"]])",
       R"({"model":null,"findings":[{"severity":"p2","file":null,"text":"t"}],"walkthrough":"w",)"
       R"("questions":["why?"]})"},
      {"[]", "error: invalid length 1, expected struct FactoryReview with 4 elements"},
      {R"({"model":"m","walkthrough":"w","questions":[]})", "error: missing field `findings`"},
      {R"({"findings":{},"walkthrough":"w","questions":[]})",
       "error: invalid type: map, expected a sequence"},
      {R"({"findings":[{"severity":"p1"}],"walkthrough":"w","questions":[]})",
       "error: missing field `text`"},
      {R"({"findings":[],"questions":null,"walkthrough":"w"})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("FactoryReview", kMarks, review);
  const MessageCase audit[] = {
      {R"("finding")", R"("finding")"},
      {R"("done")", "error: unknown variant `done`, expected one of `pending`, `clean`, `finding`"},
  };
  expect_type_cases("FactoryAuditStatus", kMarks, audit);
}

TEST(FactoryItemRecords, HoldoutsAndDeploys) {
  const MessageCase holdout[] = {
      {R"({"name":"n","id":"$U","script":"s","project_id":"$U","updated_at":"2025-01-15T12:30:00+02:00"})",
       R"({"id":"$U","project_id":"$U","name":"n","script":"s","updated_at":"$T"})"},
      {R"({"id":"h1","project_id":"$U","name":"n","script":"s","updated_at":"$T"})",
       "error: UUID parsing failed: invalid character: found `h` at 0"},
      {R"(["$U","$U","n","s","$T",1])", "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["$U","$U","n","s"])",
       "error: invalid length 4, expected struct FactoryHoldout with 5 elements"},
      {R"({"id":"$U","project_id":"$U","name":"n","updated_at":"$T"})",
       "error: missing field `script`"},
  };
  expect_type_cases("FactoryHoldout", kMarks, holdout);
  const MessageCase result[] = {
      {R"({"passed":2,"total":2,"failed":[],"at":"$T"})",
       R"({"passed":2,"total":2,"failed":[],"at":"$T"})"},
      {R"([4294967295,0,["h"],"$T"])",
       R"({"passed":4294967295,"total":0,"failed":["h"],"at":"$T"})"},
      {R"({"passed":1,"total":2,"at":"$T"})", "error: missing field `failed`"},
      {R"({"passed":1.5,"total":2,"failed":[],"at":"$T"})",
       "error: invalid type: floating point `1.5`, expected u32"},
      {R"({"passed":4294967296,"total":2,"failed":[],"at":"$T"})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"passed":1,"total":2,"failed":[1],"at":"$T"})",
       "error: invalid type: integer `1`, expected a string"},
      {R"([1,2,[]])",
       "error: invalid length 3, expected struct FactoryHoldoutResult with 4 elements"},
  };
  expect_type_cases("FactoryHoldoutResult", kMarks, result);
  const MessageCase deploy[] = {
      {R"({"ok":false,"tail":"","at":"$T"})", R"({"ok":false,"tail":"","at":"$T"})"},
      {R"([true,"done","$T"])", R"({"ok":true,"tail":"done","at":"$T"})"},
      {R"({"ok":null,"tail":"","at":"$T"})", "error: invalid type: null, expected a boolean"},
      {R"({"ok":"true","tail":"","at":"$T"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"([true,"done"])",
       "error: invalid length 2, expected struct FactoryDeploy with 3 elements"},
      {R"({"ok":true,"tail":"","at":"yesterday"})", "error: input contains invalid characters"},
  };
  expect_type_cases("FactoryDeploy", kMarks, deploy);
}

TEST(FactoryItemRecords, StageRunsEvidenceAndDecisions) {
  // Only the id, the kind and the status must be there; the rest is left out when empty.
  const MessageCase run[] = {
      {R"({"id":"plan","kind":"builtin","status":"passed"})",
       R"({"id":"plan","kind":"builtin","status":"passed"})"},
      {R"({"id":"p","kind":"agent","status":"failed","decided_by":null,"reason":null,)"
       R"("recommended":null,"findings":[]})",
       R"({"id":"p","kind":"agent","status":"failed"})"},
      {R"({"note":{"a":[1]},"status":"skipped","decided_by":"triage","reason":"r",)"
       R"("recommended":false,"findings":[["p1","f","t"]],"kind":{"command":{}},"id":"lint"})",
       R"({"id":"lint","kind":"command","status":"skipped","decided_by":"triage","reason":"r",)"
       R"("recommended":false,"findings":[{"severity":"p1","file":"f","text":"t"}]})"},
      {R"(["plan","Plan",{"agent":null},"running"])",
       R"({"id":"plan","name":"Plan","kind":"agent","status":"running"})"},
      {R"(["plan"])", "error: invalid length 2, expected struct FactoryStageRun with 8 elements"},
      {R"(["plan","Plan","agent"])",
       "error: invalid length 3, expected struct FactoryStageRun with 8 elements"},
      {R"(["a",null,"agent","passed",null,null,null,[],1])",
       "error: invalid length 9, expected 8 elements in sequence"},
      {R"({"id":"p","kind":"agent"})", "error: missing field `status`"},
      {R"({"name":"n","status":"running"})", "error: missing field `id`"},
      {R"({"id":7,"kind":"agent","status":"failed"})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"id":"p","kind":"manual","status":"failed"})",
       "error: unknown variant `manual`, expected one of `builtin`, `command`, `agent`"},
      {R"({"id":"p","kind":"agent","status":"done"})",
       "error: unknown variant `done`, expected one of `pending`, `running`, `passed`, `failed`, "
       "`skipped`"},
      {R"({"id":"p","kind":"agent","status":"failed","decided_by":"owner"})",
       "error: unknown variant `owner`, expected one of `card`, `harness`, `rules`, `triage`"},
      {R"({"id":"p","kind":"agent","status":"failed","recommended":"yes"})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({"id":"p","kind":"agent","status":"failed","findings":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"id":"p","kind":"agent","status":"failed","findings":[{"text":"t"}]})",
       "error: missing field `severity`"},
      {R"({"id":"p","id":"q","kind":"agent","status":"failed"})", "error: duplicate field `id`"},
  };
  expect_type_cases("FactoryStageRun", kMarks, run);
  const MessageCase evidence[] = {
      {R"(["p","n","c","image",18446744073709551615,"h","$T"])",
       R"({"path":"p","name":"n","caption":"c","kind":"image","bytes":18446744073709551615,)"
       R"("head":"h","captured_at":"$T"})"},
      {R"({"path":"p","name":"n","caption":"c","kind":"video","bytes":0,"captured_at":"$T"})",
       "error: missing field `head`"},
      {R"({"bytes":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"bytes":2.5})", "error: invalid type: floating point `2.5`, expected u64"},
      {R"({"kind":"gif"})", "error: unknown variant `gif`, expected `image` or `video`"},
      {R"(["p","n","c"])",
       "error: invalid length 3, expected struct FactoryEvidence with 7 elements"},
  };
  expect_type_cases("FactoryEvidence", kMarks, evidence);
  // The options must be there even when there are none.
  const MessageCase decision[] = {
      {R"({"question":"q","options":[]})", R"({"question":"q","options":[]})"},
      {R"(["q",[["yes"],{"label":"no","description":"d"}]])",
       R"({"question":"q","options":[{"label":"yes","description":null},)"
       R"({"label":"no","description":"d"}]})"},
      {R"({"question":"q"})", "error: missing field `options`"},
      {R"({"question":"q","options":null})", "error: invalid type: null, expected a sequence"},
      {R"({"question":"q","options":[{"description":"d"}]})", "error: missing field `label`"},
      {"[]", "error: invalid length 0, expected struct FactoryDecision with 2 elements"},
      {R"(["q"])", "error: invalid length 1, expected struct FactoryDecision with 2 elements"},
  };
  expect_type_cases("FactoryDecision", kMarks, decision);
  const MessageCase option[] = {
      {R"({"label":"l","description":null})", R"({"label":"l","description":null})"},
      {R"(["l","d"])", R"({"label":"l","description":"d"})"},
      {"[]", "error: invalid length 0, expected struct FactoryDecisionOption with 2 elements"},
      {R"(["l","d",1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(5)", "error: invalid type: integer `5`, expected struct FactoryDecisionOption"},
  };
  expect_type_cases("FactoryDecisionOption", kMarks, option);
}

}  // namespace
}  // namespace korvel::testing
