// The factory's work item and the records its run attaches to it: risks, reviews and findings;
// holdouts and deploys; stage runs, evidence and decisions; context use and the limits and holds
// that stop a run; the item itself in its object and array forms.
#include "protocol/factory_item_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U" an id, "$T" a time. "$ITEM" the thirteen keys that an item must have ("$IDS", "$COUNTS"
// and "$TIMES" parts of them) and "$PLAIN" that item written again, every other field at its
// default: "$H1" and "$H2" the keys around "state", "$MID" those after "agent_id" up to
// "detail", "$TAIL" those from "created_at" on ("$LAST" those after "updated_at"); "$CTX" the
// empty context.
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
    {"$TAIL", R"("created_at":"$T","updated_at":"$T",$LAST)"},
    {"$LAST", R"("merged_at":null,"approved_at":null,"risk":null,"review":null,"plan":null,)"
              R"("holdouts":null,"audit":null,"deploy":null,"recipe":null,"stop_limit":null,)"
              R"("decision":null,"push_hold":null)"},
    {"$CTX", R"({"tokens":0,"peak_tokens":0,"limit":0,"soft_limit":0,"refreshes":0,"samples":[],)"
             R"("warning":null,"context_stops":0,"runaway_stops":0})"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// Each case pairs an input text with its expected outcome: the text written back after reading, or
// "error: " followed by the exact message. Inputs may list keys in another order or use the array
// form, while the written side is an object in the record's own field order, so renaming or
// reordering a field breaks these strings.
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
  // A tier reads from its bare name or from a one-key object such as {"t2":null}, and is written
  // as the bare name. Both fields are required, so the one-element array stops at position 1,
  // where the reasons belong, and reports length 1. An element beyond the last field is an error,
  // unlike an unknown key in an object.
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
  // The length in a short-array error is the position of the first required element that is
  // absent, not the number of elements given. With ["p1"], the file at position 1 defaults to none
  // and the read fails at the text, position 2, so the message says 2 although one element was
  // there. The unknown "line" key is read past and not written back.
  expect_type_cases("FactoryFinding", kMarks, finding);
  // The model comes first and is optional; the findings, walkthrough and questions after it are
  // required. A finding inside a review may itself be in array form, and is written out as an
  // object.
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
  // An empty array reports length 1 rather than 0, because the optional model at position 0 is
  // passed over before the missing findings are met. Errors from inside a finding come through
  // unchanged: the message names "text" without saying which list or entry it was in.
  expect_type_cases("FactoryReview", kMarks, review);
  // The audit status is a plain name, so it reads and writes as a bare JSON string. The error for
  // an unknown name lists the accepted ones in declaration order, so adding or moving a status
  // changes this message.
  const MessageCase audit[] = {
      {R"("finding")", R"("finding")"},
      {R"("done")", "error: unknown variant `done`, expected one of `pending`, `clean`, `finding`"},
  };
  expect_type_cases("FactoryAuditStatus", kMarks, audit);
}

// These records have no optional fields: leaving out a key or shortening the array is an error,
// and the length reported is then simply the number of elements given.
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
  // A time with an offset is converted when it is written: 12:30 at +02:00 comes back as 10:30Z,
  // which is "$T". The id is checked while its entry is read, so the "h1" case fails with the UUID
  // parser's own message, giving the offending character and its offset.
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
  // Both counts are unsigned 32-bit: 4294967295 is the largest accepted and 4294967296 fails as an
  // out-of-range value. A fraction such as 1.5 fails as a wrong type instead, so the two messages
  // differ. No relation between the counts is checked: passed may exceed total, as 4294967295 of 0
  // shows.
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
  // An empty tail is a valid value and is written back as such; only its absence would be an
  // error. The flag must be a real JSON boolean: neither null nor the string "true" is converted.
  // A time that does not parse gives the date parser's message, with no mention of the field.
  expect_type_cases("FactoryDeploy", kMarks, deploy);
}

// A stage run has eight fields in the order id, name, kind, status, decided_by, reason,
// recommended, findings. The array form counts positions in that order, even though the name may
// be absent and is then not written.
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
  // Left out when empty means none or an empty list, not false: "recommended":false is written,
  // since a decision against the stage differs from no recommendation. An explicit null is
  // accepted for the optional fields but refused for findings, which is a list with a default. In
  // the array form ["plan"] reports length 2, because the name at position 1 may be absent and the
  // kind at position 2 may not.
  expect_type_cases("FactoryStageRun", kMarks, run);
  // Seven required fields, with the byte count as an unsigned 64-bit number; the first case uses
  // its largest value, 2^64 - 1, to show that it passes through without being rounded as a
  // floating point number would be.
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
  // Several of these inputs hold one bad entry and lack the other keys. The bad entry is what gets
  // reported, because missing keys are looked for only after the whole object has been read. With
  // exactly two accepted names the message reads "expected `image` or `video`", not "expected one
  // of".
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
  // The options may mix array and object forms in one list; ["yes"] is a whole option whose
  // description is none. A null in place of the list is not taken as an empty list, and a missing
  // label inside an option fails the whole decision.
  expect_type_cases("FactoryDecision", kMarks, decision);
  // The label is required and the description optional. Unlike the optional fields of a stage run,
  // an absent description is still written, as null, so a reader of the output finds both keys.
  const MessageCase option[] = {
      {R"({"label":"l","description":null})", R"({"label":"l","description":null})"},
      {R"(["l","d"])", R"({"label":"l","description":"d"})"},
      {"[]", "error: invalid length 0, expected struct FactoryDecisionOption with 2 elements"},
      {R"(["l","d",1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(5)", "error: invalid type: integer `5`, expected struct FactoryDecisionOption"},
  };
  // Only the empty array is too short here: it lacks the label at position 0. An array holding
  // just the label is complete, which the decision cases above rely on. A bare number is neither
  // an object nor an array, so the error names the record type itself.
  expect_type_cases("FactoryDecisionOption", kMarks, option);
}

// The types here build on each other: samples and a runaway warning sit inside the context, while
// a limit refers to a runaway by the name of its kind only. The runaway and the push hold carry
// their tag in "kind" and the limit in "type", so the tag key cannot be swapped between them.
TEST(FactoryItemRecords, ContextUseAndWhatStopsARun) {
  // The time of a sample is a signed 64-bit number, not a time text as in the other records, and
  // the token count is unsigned 64-bit. The first case holds the lowest signed and the highest
  // unsigned value at once.
  const MessageCase sample[] = {
      {R"({"at":-9223372036854775808,"tokens":18446744073709551615})",
       R"({"at":-9223372036854775808,"tokens":18446744073709551615})"},
      {R"({"at":1,"tokens":-5})", "error: invalid value: integer `-5`, expected u64"},
      {R"({"at":9223372036854775808,"tokens":1})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"tokens":1})", "error: missing field `at`"},
      {"[1]", "error: invalid length 1, expected struct FactoryContextSample with 2 elements"},
  };
  // 9223372036854775808 is 2^63, one more than the signed range allows, so it fails for "at",
  // while the same number would fit the unsigned "tokens". Both fields are required.
  expect_type_cases("FactoryContextSample", kMarks, sample);
  // No field is required: an array of any length up to nine reads, the empty one included.
  const MessageCase context[] = {
      {"{}", "$CTX"},
      {"[]", "$CTX"},
      {R"([1,2,3,4,5,[[7,8]],{"tool":"grep","count":3,"kind":"loop"}])",
       R"({"tokens":1,"peak_tokens":2,"limit":3,"soft_limit":4,"refreshes":5,)"
       R"("samples":[{"at":7,"tokens":8}],"warning":{"kind":"loop","tool":"grep","count":3},)"
       R"("context_stops":0,"runaway_stops":0})"},
      {R"({"warning":null,"runaway_stops":4294967295})",
       R"({"tokens":0,"peak_tokens":0,"limit":0,"soft_limit":0,"refreshes":0,"samples":[],)"
       R"("warning":null,"context_stops":0,"runaway_stops":4294967295})"},
      {"[0,0,0,0,0,[],null,0,0,0]", "error: invalid length 10, expected 9 elements in sequence"},
      {R"({"samples":null})", "error: invalid type: null, expected a sequence"},
      {R"({"tokens":null})", "error: invalid type: null, expected u64"},
      {R"({"refreshes":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"warning":{"kind":"growth"}})", "error: missing field `tokens_per_minute`"},
      {"null", "error: invalid type: null, expected struct FactoryContext"},
  };
  // The third case gives seven of the nine elements, so the last two counters fall back to 0.
  // Absent and null differ: leaving "samples" or "tokens" out gives the default, but null is an
  // error for either. Only "warning" accepts null, since it is optional. The element count is
  // checked at the upper end alone, where a tenth element is refused.
  expect_type_cases("FactoryContext", kMarks, context);
  // The fields allowed depend on the kind: loop has a tool and a count, large_output a tool and
  // tokens, requests a count and a limit. In the array form the kind is the first element and the
  // variant's fields follow it.
  const MessageCase runaway[] = {
      {R"({"count":3,"limit":5,"kind":"requests"})", R"({"kind":"requests","count":3,"limit":5})"},
      {R"(["large_output","t",9])", R"({"kind":"large_output","tool":"t","tokens":9})"},
      {R"({"type":"loop"})", "error: missing field `kind`"},
      {R"({"kind":"loop","kind":"loop"})", "error: duplicate field `kind`"},
      {R"({"kind":"stall"})",
       "error: unknown variant `stall`, expected one of `growth`, `loop`, `large_output`, "
       "`requests`"},
      {R"("loop")",
       R"(error: invalid type: string "loop", expected internally tagged enum FactoryRunaway)"},
      {R"(["loop","t"])",
       "error: invalid length 1, expected struct variant FactoryRunaway::Loop with 2 elements"},
  };
  // The tag may stand anywhere in the object, so the other entries have to be kept until it is
  // found; the requests case has it last. In the array form the tag is taken off before counting:
  // ["loop","t"] leaves one element, the tool, and the count is missing at position 1, hence
  // length 1. A bare "loop" is not enough, unlike for a plain name.
  expect_type_cases("FactoryRunaway", kMarks, runaway);
  // Tagged by "type"; the runaway variant's "kind" is a kind's name, not a runaway.
  const MessageCase limit[] = {
      {R"({"kind":"loop","type":"runaway"})", R"({"type":"runaway","kind":"loop"})"},
      {R"({"kind":"budget","limit_micros":-1})", "error: missing field `type`"},
      {R"({"type":"runaway","kind":{"kind":"loop","tool":"t","count":1}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"budget","limit_micros":-1})", R"({"type":"budget","limit_micros":-1})"},
      {R"({"limit":9,"tokens":18446744073709551615,"type":"context"})",
       R"({"type":"context","tokens":18446744073709551615,"limit":9})"},
      {R"(["check_attempts",3])", R"({"type":"check_attempts","limit":3})"},
      {R"(["diff_lines",5])",
       "error: invalid length 1, expected struct variant FactoryLimit::DiffLines with 2 elements"},
      {R"({"type":"ci_fix_attempts"})", "error: missing field `limit`"},
      {R"({"type":"time"})",
       "error: unknown variant `time`, expected one of `diff_lines`, `budget`, `check_attempts`, "
       "`ci_fix_attempts`, `context`, `runaway`"},
  };
  // The object given as the runaway's kind has three keys, and a name in object form must have
  // exactly one, so it fails on its shape before any name is compared. Money is signed, so a
  // budget of -1 reads and is written back. As with a runaway, the tag does not count toward array
  // length: ["diff_lines",5] reports 1.
  expect_type_cases("FactoryLimit", kMarks, limit);
  // An absent patch is empty text and an absent workflow scope false; both are always written.
  const MessageCase hold[] = {
      {R"({"kind":"workflows","files":["ci.yml"],"head":"abc"})",
       R"({"kind":"workflows","files":["ci.yml"],"head":"abc","patch":""})"},
      {R"({"reason":"r","kind":"rejected"})",
       R"({"kind":"rejected","reason":"r","workflow_scope":false})"},
      {R"(["rejected","r",true])", R"({"kind":"rejected","reason":"r","workflow_scope":true})"},
      {R"({"kind":"rejected","workflow_scope":true})", "error: missing field `reason`"},
      {R"({"kind":"workflows","head":"h"})", "error: missing field `files`"},
      {R"({"kind":"rejected","reason":"r","workflow_scope":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"kind":"workflows","files":[],"head":"h","patch":null})",
       "error: invalid type: null, expected a string"},
  };
  // The defaults cover absence only: a null patch or a null workflow scope is a type error, not
  // empty text or false. The reason of a rejected push and the files and head of a workflows hold
  // have no default, so a hold can't be read without them. The head is written before the patch
  // whatever the order of the input.
  expect_type_cases("FactoryPushHold", kMarks, hold);
}

// Cases that start from "$ITEM" hold a complete item and vary one thing, so the outcome can be
// laid to that one change. Cases without it are deliberately incomplete, to show that a bad value
// is reported although required keys are absent too.
TEST(FactoryItemRecords, ItemObjectForm) {
  const MessageCase cases[] = {
      // The thirteen required keys alone: every other field at its none or default, the seven
      // keys that are left out when empty not written.
      {"{$ITEM}", "$PLAIN"},
      {R"({$ITEM,"branch":null,"pull_number":null,"risk":null,"reworked":null,"evidence":[],)"
       R"("stages":[],"context":{},"started_by":null,"agent":null,"Id":"x","extra":{"a":[1]}})",
       "$PLAIN"},
      // "chat_id" is a second name of "agent_id"; a second key for it under either name fails.
      {R"({$ITEM,"chat_id":"$U"})",
       R"($H1"state":"queued",)"
       R"("branch":null,"pull_number":null,"pull_url":null,"agent_id":"$U",$MID$TAIL})"},
      {R"({$ITEM,"agent_id":"$U","chat_id":"$U"})", "error: duplicate field `agent_id`"},
      {R"({$ITEM,"chat_id":null,"chat_id":"$U"})", "error: duplicate field `agent_id`"},
      {R"({$ITEM,"branch":null,"branch":"main"})", "error: duplicate field `branch`"},
      // The first required key in table order is named, once every present entry has read; a
      // bad entry is reported before any missing key.
      {R"({"id":"$U","project_id":"$U","card_id":"$U","source":{"kind":"red_ci"},"state":"queued",)"
       R"($COUNTS,$TIMES})",
       "error: missing field `repo`"},
      {R"({"project_id":"$U","card_id":"$U","repo":"o/r","source":{"kind":"red_ci"},)"
       R"("state":"queued",$COUNTS,$TIMES})",
       "error: missing field `id`"},
      {R"({$IDS,"repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued",$COUNTS,)"
       R"("updated_at":"$T"})",
       "error: missing field `created_at`"},
      {R"({"repo":"o/r","repo":"o/r"})", "error: duplicate field `repo`"},
      {R"({"Id":"$U","ID":"$U","id":1})",
       "error: invalid type: integer `1`, expected a formatted UUID string"},
      // Defaulted fields that are not optional refuse null.
      {R"({$ITEM,"context":null})", "error: invalid type: null, expected struct FactoryContext"},
      {R"({$ITEM,"evidence":null})", "error: invalid type: null, expected a sequence"},
      {R"({$ITEM,"stages":null})", "error: invalid type: null, expected a sequence"},
      {R"({$ITEM,"max_check_attempts":null})", "error: invalid type: null, expected u32"},
      // Integer ranges.
      {R"({"check_attempts":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"check_attempts":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"check_attempts":3.0})", "error: invalid type: floating point `3.0`, expected u32"},
      {R"({"pull_number":-5})", "error: invalid value: integer `-5`, expected u64"},
      {R"({"cost_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      // The state by its name or as a one-key object.
      {R"({$IDS,"repo":"o/r","source":{"kind":"red_ci"},"title":"t",$COUNTS,$TIMES,)"
       R"("state":{"resolving_conflicts":null}})",
       R"($H1"state":"resolving_conflicts",$H2$MID$TAIL})"},
      {R"({"state":3})", "error: invalid type: integer `3`, expected string or map"},
      {R"({"state":"done"})",
       "error: unknown variant `done`, expected one of `queued`, `setup`, `triaging`, `planning`, "
       "`plan_review`, `coding`, `self_verify`, `fixing`, `reviewing`, `cr_open`, `ci_wait`, "
       "`ci_fixing`, `stage_command`, `stage_agent`, `holdouts`, `review_wait`, `addressing`, "
       "`resolving_conflicts`, `merged`, `waiting_owner`, `failed`, `abandoned`"},
      {R"({"reworked":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({"source":{"kind":"issue"}})", "error: missing field `number`"},
      // An error inside a nested record fails the item.
      {R"({$ITEM,"review":{"findings":{},"walkthrough":"w","questions":[]}})",
       "error: invalid type: map, expected a sequence"},
      {R"({$ITEM,"stages":[{"id":"p","kind":"agent"}]})", "error: missing field `status`"},
      {R"({$ITEM,"agent":{"model":"m"}})", "error: missing field `provider`"},
      {"[[]]", "error: invalid type: sequence, expected a formatted UUID string"},
      {"true", "error: invalid type: boolean `true`, expected struct FactoryItem"},
  };
  // Key names are matched by exact case: "Id" and "ID" are unknown keys and are skipped, so
  // neither clashes with "id" nor fills it. A null counts as an entry, so a null "branch" followed
  // by a text one is still a duplicate. The counters refuse 3.0 although it is a whole number,
  // because the token is floating point. A nested record's error carries no path to the field it
  // came from.
  expect_type_cases("FactoryItem", kMarks, cases);
  // The state is tested alone here for the forms its name may take; the item cases above only show
  // that it works in place.
  const MessageCase state[] = {
      {R"({"merged":{}})", R"("merged")"},
      {R"({"merged":true})", "error: invalid type: boolean `true`, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"merged":null,"failed":null})",
       "error: invalid value: map, expected map with a single key"},
      {R"("resolving_conflict")",
       "error: unknown variant `resolving_conflict`, expected one of `queued`, `setup`, "
       "`triaging`, `planning`, `plan_review`, `coding`, `self_verify`, `fixing`, `reviewing`, "
       "`cr_open`, `ci_wait`, `ci_fixing`, `stage_command`, `stage_agent`, `holdouts`, "
       "`review_wait`, `addressing`, `resolving_conflicts`, `merged`, `waiting_owner`, `failed`, "
       "`abandoned`"},
  };
  // In the object form the one key is the name, and its value must be null or an empty object,
  // since a state carries no data; true is refused. No keys and two keys fail alike, with the same
  // message. Names must match in full: dropping the final "s" of "resolving_conflicts" makes it
  // unknown. The list in the message follows declaration order, so a new state has to be added
  // both here and in the item's case.
  expect_type_cases("FactoryState", kMarks, state);
}

// Every field of an item, written back in the order of the record: "started_by" between
// "detail" and "created_at", "reworked" (false, so written) between "evidence_note" and
// "stages", "stage" last.
TEST(FactoryItemRecords, ItemWithEveryField) {
  // The input keys run roughly backwards from the record's order, and nested records use their
  // array forms where possible, so the output shows both the reordering and the expansion.
  // Defaults inside nested records are filled in as well: "context":[5] becomes an object with
  // tokens 5 and zeros, and "started_by" gains "team_shared":false.
  const MessageCase cases[] = {
      {R"({"stage":"review","stages":[{"id":"review","kind":"agent","status":"running"}],)"
       R"("reworked":false,"evidence_note":"n","evidence":[["p","n","c","image",1,"h","$T"]],)"
       R"("push_hold":{"kind":"rejected","reason":"r"},"decision":{"question":"q","options":[]},)"
       R"("stop_limit":{"type":"budget","limit_micros":7},"agent":["codex"],"recipe":"r",)"
       R"("deploy":[true,"ok","$T"],"audit":"clean","holdouts":[1,1,[],"$T"],"plan":"p",)"
       R"("review":{"findings":[],"walkthrough":"w","questions":[]},"risk":["t1",[]],)"
       R"("approved_at":"$T","merged_at":"$T","started_by":{"user":"u"},"detail":"d",)"
       R"("context":[5],"max_ci_fix_attempts":4,"max_check_attempts":6,"chat_id":"$U",)"
       R"("pull_url":"https://x/1","pull_number":1,"branch":"b","account_id":"$U",)"
       R"($IDS,"repo":"o/r","source":{"number":18446744073709551615,"kind":"issue"},"title":"t",)"
       R"("state":"queued",$COUNTS,$TIMES})",
       R"({"id":"$U","project_id":"$U","card_id":"$U","account_id":"$U","repo":"o/r",)"
       R"("source":{"kind":"issue","number":18446744073709551615},"title":"t","state":"queued",)"
       R"("branch":"b","pull_number":1,"pull_url":"https://x/1","agent_id":"$U",)"
       R"("check_attempts":1,"ci_fix_attempts":2,"max_check_attempts":6,"max_ci_fix_attempts":4,)"
       R"("review_rounds":3,"cost_micros":-5,"context":{"tokens":5,"peak_tokens":0,"limit":0,)"
       R"("soft_limit":0,"refreshes":0,"samples":[],"warning":null,"context_stops":0,)"
       R"("runaway_stops":0},"detail":"d","started_by":{"user":"u","team_shared":false},)"
       R"("created_at":"$T","updated_at":"$T","merged_at":"$T","approved_at":"$T",)"
       R"("risk":{"tier":"t1","reasons":[]},)"
       R"("review":{"model":null,"findings":[],"walkthrough":"w","questions":[]},"plan":"p",)"
       R"("holdouts":{"passed":1,"total":1,"failed":[],"at":"$T"},"audit":"clean",)"
       R"("deploy":{"ok":true,"tail":"ok","at":"$T"},"recipe":"r","agent":{"provider":"codex"},)"
       R"("stop_limit":{"type":"budget","limit_micros":7},"decision":{"question":"q","options":[]},)"
       R"("push_hold":{"kind":"rejected","reason":"r","workflow_scope":false},)"
       R"("evidence":[{"path":"p","name":"n","caption":"c","kind":"image","bytes":1,"head":"h",)"
       R"("captured_at":"$T"}],"evidence_note":"n","reworked":false,)"
       R"("stages":[{"id":"review","kind":"agent","status":"running"}],"stage":"review"})"},
  };
  // The issue source has its number before its kind, so the number must survive, at the full 2^64
  // - 1, until the kind tells which variant it belongs to. A new item field needs a value in both
  // texts here, at the place where it is written.
  expect_type_cases("FactoryItem", kMarks, cases);
}

// The array form: the thirteen required fields fail the read at their own positions; every
// other field may be left off the end.
TEST(FactoryItemRecords, ItemArrayForm) {
  // Positions count from 0 over all 41 fields, including those that the object form omits when
  // empty. The required ones are at 0 to 2, 4 to 7, 12, 13, 16, 17, 21 and 22, so the shortest
  // readable array has 23 elements, as in the first case.
  const MessageCase cases[] = {
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued",null,null,null,null,1,2,0,0,3,-5,)"
       R"([],null,null,"$T","$T"])",
       "$PLAIN"},
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued",null,null,null,"$U",1,2,0,0,3,-5,)"
       R"({},null,null,"$T","$T",null,null,null,null,null,null,null,null,null,null,null,null,)"
       R"(null,[],null,null,[],null,1])",
       "error: invalid length 42, expected 41 elements in sequence"},
      {R"(["$U","$U","$U"])",
       "error: invalid length 4, expected struct FactoryItem with 41 elements"},
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued"])",
       "error: invalid length 12, expected struct FactoryItem with 41 elements"},
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued",null,null,null,null,1,2])",
       "error: invalid length 16, expected struct FactoryItem with 41 elements"},
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued",null,null,null,null,1,2,0,0,3,-5,)"
       R"([],null,null,"$T"])",
       "error: invalid length 22, expected struct FactoryItem with 41 elements"},
      {R"(["$U","$U","$U",null,"o/r",["red_ci"],"t","queued",null,null,null,null,1,2,null])",
       "error: invalid type: null, expected u32"},
  };
  // The reported length is the position of the first missing required field, after absent
  // defaulted ones are skipped. Three elements pass over account_id at 3 and stop at repo, giving
  // 4; eight pass over positions 8 to 11 and stop at 12; fourteen pass over the two maximums and
  // stop at 16. Absence is not null: a null at position 14, the first maximum, fails as a u32.
  // Inserting a field shifts these numbers.
  expect_type_cases("FactoryItem", kMarks, cases);
}

// The object form is read entry by entry in the order of the text: the first duplicate or bad
// value met ends the read, before any later entry and before a missing key is looked for.
TEST(FactoryItemRecords, ItemObjectEntriesInTextOrder) {
  // The first two cases hold the same three entries in different order and give different errors,
  // which pins the order of reading. Collecting the entries first and checking them in field order
  // would give one answer for both.
  const MessageCase cases[] = {
      {R"({"branch":null,"branch":"m","state":3})", "error: duplicate field `branch`"},
      {R"({"state":3,"branch":null,"branch":"m"})",
       "error: invalid type: integer `3`, expected string or map"},
      {R"({$IDS,"repo":"o/r","repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued",)"
       R"($COUNTS,"updated_at":"$T"})",
       "error: duplicate field `repo`"},
      {R"({"created_at":"$T","created_at":1})", "error: duplicate field `created_at`"},
      {R"({"created_at":"2025-13-15T10:30:00Z","id":"zz"})", "error: input is out of range"},
      // Times with any offset are held in UTC, to the nanosecond.
      {R"({$IDS,"repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued",$COUNTS,)"
       R"("created_at":"2025-01-15T11:30:00.123456789+01:00","updated_at":"2025-01-15T09:00:00.5-01:30"})",
       R"($H1"state":"queued",$H2$MID"created_at":"2025-01-15T10:30:00.123456789Z",)"
       R"("updated_at":"2025-01-15T10:30:00.500Z",$LAST})"},
  };
  // A repeated key is refused before its value is looked at: the second "created_at" is 1, which
  // would be a type error, yet the duplicate is reported. In the last case 11:30 at +01:00 and
  // 09:00 at -01:30 both become 10:30Z. Fractions keep nine digits when needed, while .5 is
  // written as .500.
  expect_type_cases("FactoryItem", kMarks, cases);
}

// The desktop application reads an item from a parsed JSON value by the same rules, where an
// object holds each key once.
TEST(FactoryItemRecords, ItemFromAParsedValue) {
  // Repeated identical keys can't be tested this way, as the parsed object has room for only one.
  // "agent_id" and "chat_id" are different keys in that object, so both arrive and the clash
  // between them must still be caught by the item's own reader.
  const MessageCase cases[] = {
      {"{$ITEM}", "$PLAIN"},
      {R"({$ITEM,"chat_id":"$U"})",
       R"($H1"state":"queued","branch":null,"pull_number":null,"pull_url":null,"agent_id":"$U",)"
       R"($MID$TAIL})"},
      {R"({$ITEM,"agent_id":"$U","chat_id":"$U"})", "error: duplicate field `agent_id`"},
      {R"({$ITEM,"context":null})", "error: invalid type: null, expected struct FactoryContext"},
      {R"({"id":"$U"})", "error: missing field `project_id`"},
  };
  // This goes through a reader made for the item type instead of the lookup by type name used in
  // the other tests, but with the same marks and the same expected messages. A change to how an
  // item is read from text has to hold for this path too.
  expect_marked(read_value_and_write<proto::FactoryItem>, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
