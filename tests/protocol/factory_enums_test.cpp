// The choices that company and factory records carry: struct variants in their keyed and
// positional forms, the older "chat" names of an agent, defaults that only an absent field
// takes, and the unit enums of company and factory records.
#include "protocol/factory_actions.h"
#include "protocol/factory_records.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": ids of an account, a project or an agent.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

// Each case pairs a JSON input with the JSON written back after reading it, or with "error: " and
// the message. A choice can be read from an object with a tag key or from an array that starts
// with the tag and then lists the fields in declared order. Both are written back as an object.
TEST(FactoryEnums, CompanyScopesAndActions) {
  // A tag may also be a number, counted from zero in declared order: 1 is the second scope,
  // project. Without a tag the error is about `kind`, even though project_id is there, because the
  // tag decides which fields are wanted.
  const MessageCase scope[] = {
      {R"({"kind":"project","project_id":"$A"})", R"({"kind":"project","project_id":"$A"})"},
      {R"(["organization","$A"])", R"({"kind":"organization","account_id":"$A"})"},
      {R"({"kind":"organization"})", "error: missing field `account_id`"},
      {R"({"kind":"team","project_id":"$A"})",
       "error: unknown variant `team`, expected `organization` or `project`"},
      {R"({"project_id":"$A"})", "error: missing field `kind`"},
      {R"({"kind":1,"project_id":"$A"})", R"({"kind":"project","project_id":"$A"})"},
  };
  expect_type_cases("CompanyScope", kMarks, scope);
  // Lengths in the array errors count what follows the tag: ["answer","$A"] has length 1, and with
  // two more elements it is 3. Too few elements names the variant, too many does not. In the
  // object form an undeclared key is skipped, so the employee_id beside "pause" is dropped and not
  // written back. An error inside the nested roster comes out with the inner field's name alone,
  // and an empty employee list counts as given.
  const MessageCase action[] = {
      {R"({"type":"pause","employee_id":1})", R"({"type":"pause"})"},
      {R"({"type":"wake_now","employee_id":"lead"})",
       R"({"type":"wake_now","employee_id":"lead"})"},
      {R"({"type":"wake_now","employee_id":7})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"answer","answer":"yes"})", "error: missing field `ask_id`"},
      {R"({"type":"answer","ask_id":"$A"})", "error: missing field `answer`"},
      {R"(["answer","$A"])",
       "error: invalid length 1, expected struct variant CompanyAction::Answer with 2 elements"},
      {R"(["answer","$A","a","b"])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"approve_proposal","proposal_id":"nope"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      // The rules file may be left out of the object, but not of the array.
      {R"({"type":"save_rules"})", R"({"type":"save_rules","factory_toml":null})"},
      {R"(["save_rules",null])", R"({"type":"save_rules","factory_toml":null})"},
      {R"(["save_rules"])",
       "error: invalid length 0, expected struct variant CompanyAction::SaveRules with 1 element"},
      {R"({"type":"save_roster","roster":{"channel_hours":24}})",
       "error: missing field `employees`"},
      {R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[]}})",
       R"({"type":"save_roster","roster":{"channel_hours":24,"employees":[]}})"},
  };
  expect_type_cases("CompanyAction", kMarks, action);
}

TEST(FactoryEnums, RosterEditsNameEveryEmployeeField) {
  // The undeclared state and turns_today are dropped, and the optional fields left out are written
  // as null. The daily budget is signed, so -5 is kept, and 9223372036854775808 is one past the
  // largest i64. The array form needs all 11 elements: with 10 it fails, although the missing one,
  // backlog, may be left out of the object. There is no tag here, so the length counts the whole
  // array. The unknown autonomy "lead" is reported ahead of the missing budget, as values are read
  // before absent fields are noticed.
  const MessageCase cases[] = {
      {R"({"id":"qa","name":"Q","role":"tester","autonomy":"act","daily_budget_micros":-5,)"
       R"("max_turns_per_day":3,"repos":[],"state":"working","turns_today":2})",
       R"({"id":"qa","name":"Q","role":"tester","role_text":null,"model":null,"wake":null,)"
       R"("autonomy":"act","daily_budget_micros":-5,"max_turns_per_day":3,"repos":[],"backlog":null})"},
      {R"(["qa","Q","tester",null,null,null,"observe",1,3,["r"],)"
       R"({"mode":"promote","max_cards":2,"labels":["a"],"skip_labels":[]}])",
       R"({"id":"qa","name":"Q","role":"tester","role_text":null,"model":null,"wake":null,)"
       R"("autonomy":"observe","daily_budget_micros":1,"max_turns_per_day":3,"repos":["r"],)"
       R"("backlog":{"mode":"promote","max_cards":2,"labels":["a"],"skip_labels":[]}})"},
      {R"(["qa","Q","tester",null,null,null,"observe",1,3,[]])",
       "error: invalid length 10, expected struct CompanyEmployeeEdit with 11 elements"},
      {R"({"id":"qa","name":"Q","role":"t","autonomy":"act","daily_budget_micros":)"
       R"(9223372036854775808,"max_turns_per_day":3,"repos":[]})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"qa","name":"Q","role":"t","autonomy":"lead"})",
       "error: unknown variant `lead`, expected one of `observe`, `propose`, `act`"},
      {R"({"id":"qa","name":"Q","role":"t","autonomy":"act","daily_budget_micros":1,)"
       R"("max_turns_per_day":3,"repos":[],"backlog":{"mode":"demote"}})",
       "error: unknown variant `demote`, expected `refine` or `promote`"},
  };
  expect_type_cases("CompanyEmployeeEdit", kMarks, cases);
}

TEST(FactoryEnums, ProjectSourcesAndDeliveries) {
  // The last field, subdir, may be left out of the array too, unlike the rules file of save_rules.
  // The message for a short array still counts it: two elements after the tag are accepted, but
  // one gives "expected ... with 3 elements". One element too many is refused, even when subdir
  // itself is null.
  const MessageCase source[] = {
      {R"(["folder","$A","/w"])", R"({"kind":"folder","node_id":"$A","path":"/w","subdir":null})"},
      {R"(["folder","$A","/w","app"])",
       R"({"kind":"folder","node_id":"$A","path":"/w","subdir":"app"})"},
      {R"(["folder","$A"])",
       "error: invalid length 1, expected struct variant FactoryProjectSource::Folder with 3 "
       "elements"},
      {R"(["folder","$A","/w",null,1])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"folder","path":"/w","subdir":"x"})", "error: missing field `node_id`"},
      {R"({"kind":"forge","account_id":"$A","repo":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"kind":"forge"})", "error: missing field `account_id`"},
  };
  expect_type_cases("FactoryProjectSource", kMarks, source);
  // A fork pull request has no fields, so the target beside it is skipped on reading and missing
  // from what is written. The other two deliveries need every field in both forms.
  const MessageCase delivery[] = {
      {R"({"kind":"fork_pull_request","target":"main"})", R"({"kind":"fork_pull_request"})"},
      {R"(["push_branch","origin","main"])",
       R"({"kind":"push_branch","remote":"origin","target":"main"})"},
      {R"({"kind":"push_branch","target":"main"})", "error: missing field `remote`"},
      {R"(["push_branch","origin"])",
       "error: invalid length 1, expected struct variant FactoryDelivery::PushBranch with 2 "
       "elements"},
      {R"(["local_branch"])",
       "error: invalid length 0, expected struct variant FactoryDelivery::LocalBranch with 1 "
       "element"},
  };
  expect_type_cases("FactoryDelivery", kMarks, delivery);
}

// An agent's older name "chat", as a tag and as a key, reads as "agent" and is never written.
TEST(FactoryEnums, HoldersAndAuthorsTakeTheOlderAgentNames) {
  // Both chat_id and agent_id fill the same field, so giving both is a duplicate, reported under
  // the current name even though the spellings differ. The older tag takes no number of its own:
  // session is 0, agent 1 and owner 2, so 3 is out of range. The unknown-variant message still
  // lists four names, "chat" among them.
  const MessageCase holder[] = {
      {R"({"kind":"chat","chat_id":"$A"})", R"({"kind":"agent","agent_id":"$A"})"},
      {R"({"kind":"agent","chat_id":"$A","agent_id":"$B"})", "error: duplicate field `agent_id`"},
      {R"({"kind":"agent"})", "error: missing field `agent_id`"},
      {R"({"kind":2,"x":1})", R"({"kind":"owner"})"},
      {R"({"kind":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"team"})",
       "error: unknown variant `team`, expected one of `session`, `agent`, `chat`, `owner`"},
      {R"({"kind":"session","session_id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
  };
  expect_type_cases("FactoryHolder", kMarks, holder);
  // A variant without fields is an array of just its tag. One more element is an error there,
  // while the object form puts up with an extra key, as the owner with "x" shows above.
  const MessageCase card_author[] = {
      {R"({"kind":"employee","id":"qa"})", R"({"kind":"employee","id":"qa"})"},
      {R"(["planner"])", R"({"kind":"planner"})"},
      {R"(["planner",1])", "error: invalid length 1, expected 0 elements in sequence"},
  };
  expect_type_cases("FactoryCardAuthor", kMarks, card_author);
  // In the array form the field has no key, so the older tag is all that has to be translated. The
  // message lists seven names for six variants, because "chat" and "agent" are the same one.
  const MessageCase entry_author[] = {
      {R"(["chat","$A"])", R"({"kind":"agent","agent_id":"$A"})"},
      {R"({"kind":"run","item_id":"$A"})", R"({"kind":"run","item_id":"$A"})"},
      {R"({"kind":"github"})", "error: missing field `login`"},
      {R"({"kind":"bot"})",
       "error: unknown variant `bot`, expected one of `owner`, `factory`, `run`, `session`, "
       "`agent`, `chat`, `github`"},
  };
  expect_type_cases("FactoryEntryAuthor", kMarks, entry_author);
}

TEST(FactoryEnums, ChecklistOperations) {
  // A false that was given must survive, and a missing `done` is refused rather than taken as
  // false. The string "false" is not converted. A repeated id is refused here because the reader
  // sees both keys in the text; the reading from parsed values further down behaves differently.
  const MessageCase cases[] = {
      {R"({"op":"set","id":"$A","done":false})", R"({"op":"set","id":"$A","done":false})"},
      {R"({"op":"set","id":"$A","done":"false"})",
       R"(error: invalid type: string "false", expected a boolean)"},
      {R"({"op":"set"})", "error: missing field `id`"},
      {R"({"op":"set","id":"$A"})", "error: missing field `done`"},
      {R"({"op":"add","text":"t","note":"n"})", R"({"op":"add","text":"t"})"},
      {R"(["set","$A"])",
       "error: invalid length 1, expected struct variant FactoryChecklistOp::Set with 2 elements"},
      {R"({"op":"remove","id":"$A","id":"$B"})", "error: duplicate field `id`"},
  };
  expect_type_cases("FactoryChecklistOp", kMarks, cases);
}

TEST(FactoryEnums, FileScopesAndReferences) {
  // The tag key of this choice is "type". An object tagged with "kind" fails for lack of a tag,
  // although its project_id would have been fine.
  const MessageCase scope[] = {
      {R"({"type":"folder_team"})", R"({"type":"folder_team"})"},
      {R"(["company","$A"])", R"({"type":"company","account_id":"$A"})"},
      {R"({"kind":"project","project_id":"$A"})", "error: missing field `type`"},
  };
  expect_type_cases("FactoryFilesScope", kMarks, scope);
  // The nested file is an enum without fields, which may be a string or a map with one key whose
  // value is null; both are written as the string. Case matters, and two keys are refused. The
  // number 1 is refused as well: unlike the tag of a choice, such an enum does not take an index.
  const MessageCase file[] = {
      {R"({"type":"project_overlay","project_id":"$A","file":"risk"})",
       R"({"type":"project_overlay","project_id":"$A","file":"risk"})"},
      {R"({"type":"project_overlay","project_id":"$A","file":{"rules":null}})",
       R"({"type":"project_overlay","project_id":"$A","file":"rules"})"},
      {R"({"type":"project_overlay","project_id":"$A","file":"Rules"})",
       "error: unknown variant `Rules`, expected `rules` or `risk`"},
      {R"({"type":"project_overlay","project_id":"$A","file":{"rules":null,"risk":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"project_overlay","project_id":"$A","file":1})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"type":"project_overlay","project_id":"$A","file":{"rules":1}})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"project_repo","path":"a"})", "error: missing field `project_id`"},
      {R"({"type":"project_repo","project_id":"$A"})", "error: missing field `path`"},
      {R"({"type":"local_team"})", "error: missing field `path`"},
      {R"(["company_repo","$A","a","b"])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"factory_settings","path":"x"})", R"({"type":"factory_settings"})"},
  };
  expect_type_cases("FactoryFileRef", kMarks, file);
}

TEST(FactoryEnums, PreparationsAndWorkSources) {
  // The description may be absent, null or left off the array, and each of these is written as
  // null. It is still counted as the one element allowed, so a second gives length 2.
  const MessageCase prepare[] = {
      {R"({"kind":"create_repo"})", R"({"kind":"create_repo","description":null})"},
      {R"(["create_repo"])", R"({"kind":"create_repo","description":null})"},
      {R"(["create_repo","d"])", R"({"kind":"create_repo","description":"d"})"},
      {R"(["create_repo","d","e"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"create_repo","description":"a","description":"b"})",
       "error: duplicate field `description`"},
      {R"({"kind":"clone"})", "error: missing field `url`"},
      {R"({"kind":"init"})", R"({"kind":"init"})"},
  };
  expect_type_cases("FactoryPrepare", kMarks, prepare);
  // The messages separate a wrong type from a wrong value. "42" and 42.5 are not integers and give
  // "invalid type", while -1 is an integer that u64 cannot hold and gives "invalid value". An
  // empty body counts as given. With both title and body missing, title is reported, being the
  // first declared.
  const MessageCase source[] = {
      {R"({"kind":"issue","number":42})", R"({"kind":"issue","number":42})"},
      {R"({"kind":"issue","number":"42"})", R"(error: invalid type: string "42", expected u64)"},
      {R"({"kind":"issue","number":42.5})",
       "error: invalid type: floating point `42.5`, expected u64"},
      {R"({"kind":"issue","number":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"kind":"task","title":"t"})", "error: missing field `body`"},
      {R"({"kind":"task"})", "error: missing field `title`"},
      {R"({"kind":"task","title":"t","body":""})", R"({"kind":"task","title":"t","body":""})"},
      {R"({"kind":"red_ci"})", R"({"kind":"red_ci"})"},
  };
  expect_type_cases("FactorySource", kMarks, source);
}

TEST(FactoryEnums, PushHoldsRunawaysAndLimits) {
  // The patch falls back to an empty string only when absent: an explicit null is an error, unlike
  // the optional description of create_repo. It may also be left off the array, though the message
  // for a short one still counts three elements. An empty file list is accepted but a missing one
  // is not. For workflow_scope, 1 does not stand for true.
  const MessageCase hold[] = {
      {R"({"kind":"workflows","files":[".ci/a.yml"],"head":"h"})",
       R"({"kind":"workflows","files":[".ci/a.yml"],"head":"h","patch":""})"},
      {R"(["workflows",[],"h"])", R"({"kind":"workflows","files":[],"head":"h","patch":""})"},
      {R"(["workflows",[]])",
       "error: invalid length 1, expected struct variant FactoryPushHold::Workflows with 3 "
       "elements"},
      {R"({"kind":"workflows","head":"h"})", "error: missing field `files`"},
      {R"({"kind":"workflows","files":[],"head":"h","patch":null})",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"rejected","reason":"r"})",
       R"({"kind":"rejected","reason":"r","workflow_scope":false})"},
      {R"({"kind":"rejected","reason":"r","workflow_scope":1})",
       "error: invalid type: integer `1`, expected a boolean"},
  };
  expect_type_cases("FactoryPushHold", kMarks, hold);
  // The value 4294967296 is one past the largest u32. It is refused as a count of requests but
  // accepted as the tokens of a large output, so the two fields differ in width.
  const MessageCase runaway[] = {
      {R"({"kind":"growth","tokens_per_minute":40000})",
       R"({"kind":"growth","tokens_per_minute":40000})"},
      {R"({"kind":"growth"})", "error: missing field `tokens_per_minute`"},
      {R"({"kind":"requests","count":4294967296,"limit":1})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"large_output","tool":"t","tokens":4294967296})",
       R"({"kind":"large_output","tool":"t","tokens":4294967296})"},
  };
  expect_type_cases("FactoryRunaway", kMarks, runaway);
  // For a runaway limit the tag is "type", and "kind" is an ordinary field holding an enum without
  // fields, so the number 1 is refused there instead of being read as an index. The last case has
  // "kind" where the tag should be and fails on the missing `type`. The budget limit is signed and
  // takes -1.
  const MessageCase limit[] = {
      {R"({"type":"runaway","kind":"loop"})", R"({"type":"runaway","kind":"loop"})"},
      {R"({"type":"runaway","kind":"spin"})",
       "error: unknown variant `spin`, expected one of `growth`, `loop`, `large_output`, "
       "`requests`"},
      {R"({"type":"runaway","kind":1})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"type":"budget","limit_micros":-1})", R"({"type":"budget","limit_micros":-1})"},
      {R"({"type":"budget","limit_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"check_attempts","limit":1,"limit":2})", "error: duplicate field `limit`"},
      {R"({"kind":"budget","limit_micros":1})", "error: missing field `type`"},
  };
  expect_type_cases("FactoryLimit", kMarks, limit);
}

// Held cards, checklist edits, file references and preparations also come from
// the front end as parsed JSON values: a repeated key keeps its last value, keys are taken in
// byte order, and an older name beside the current one still names the field twice.
TEST(FactoryEnums, ArgumentsReadFromJsonValues) {
  // The two spellings are different keys, so both survive in the parsed object and the reader
  // still finds the field named twice.
  const MessageCase holder[] = {
      {R"({"kind":"chat","chat_id":"$A"})", R"({"kind":"agent","agent_id":"$A"})"},
      {R"({"kind":"agent","chat_id":"$A","agent_id":"$B"})", "error: duplicate field `agent_id`"},
  };
  expect_marked(read_value_and_write<proto::FactoryHolder>, kMarks, holder);
  // The repeated text reads as "b" here, whereas a repeated id read from text is a duplicate
  // error. In the third case both values have the wrong type: "id" sorts before "text", so the
  // error is about the integer 2, although 1 comes first in the input.
  const MessageCase op[] = {
      {R"(["edit","$A","t"])", R"({"op":"edit","id":"$A","text":"t"})"},
      {R"({"op":"edit","text":"a","text":"b","id":"$A"})", R"({"op":"edit","id":"$A","text":"b"})"},
      {R"({"op":"edit","text":1,"id":2})",
       "error: invalid type: integer `2`, expected a formatted UUID string"},
      {R"({"op":"set","id":"$A","done":"yes"})",
       R"(error: invalid type: string "yes", expected a boolean)"},
  };
  expect_marked(read_value_and_write<proto::FactoryChecklistOp>, kMarks, op);
  // An explicit null is accepted for the description, and a missing url gives the same message as
  // when read from text.
  const MessageCase prepare[] = {
      {R"({"kind":"create_repo","description":null})",
       R"({"kind":"create_repo","description":null})"},
      {R"({"kind":"clone"})", "error: missing field `url`"},
  };
  expect_marked(read_value_and_write<proto::FactoryPrepare>, kMarks, prepare);
}

// The rows are samples, not full lists of variants. Where an error spells out the expected names,
// it pins the whole set and its order, so a new variant in one of those enums changes the expected
// text.
TEST(FactoryEnums, UnitEnumsReadOnlyTheirOwnNames) {
  // The object form needs exactly one key with nothing in it: {"in_progress":{}} is read,
  // {"merged":true} fails on its value, and {} fails for having no key. Numbers and booleans are
  // refused outright. Names must match in case, so "In_progress" is unknown.
  const std::pair<std::string_view, MessageCase> cases[] = {
      {"FactoryColumn",
       {R"("In_progress")",
        "error: unknown variant `In_progress`, expected one of `backlog`, `ready`, "
        "`in_progress`, `review`, `done`, `blocked`"}},
      {"FactoryColumn", {R"({"in_progress":{}})", R"("in_progress")"}},
      {"CompanyBacklogMode",
       {R"("demote")", "error: unknown variant `demote`, expected `refine` or `promote`"}},
      {"FactoryTier",
       {R"("t4")", "error: unknown variant `t4`, expected one of `t0`, `t1`, `t2`, `t3`"}},
      {"FactoryTier", {"3", "error: invalid type: integer `3`, expected string or map"}},
      {"FactoryAutonomy", {R"("auto")", R"("auto")"}},
      {"FactoryStageMode", {"true", "error: invalid type: boolean `true`, expected string or map"}},
      {"FactoryState", {R"("resolving_conflicts")", R"("resolving_conflicts")"}},
      {"FactoryState",
       {R"({"merged":true})", "error: invalid type: boolean `true`, expected unit"}},
      {"FactoryState", {"{}", "error: invalid value: map, expected map with a single key"}},
      {"FactoryEntryKind", {R"("step_result")", R"("step_result")"}},
      {"FactoryFileKind",
       {R"("others")",
        "error: unknown variant `others`, expected one of `settings`, `rules`, "
        "`risk`, `roster`, `org_rules`, `role`, `instructions`, `agent`, `other`"}},
      {"CompanyEmployeeState", {R"("over_budget")", R"("over_budget")"}},
      {"CompanyTurnReason", {R"("wake_now")", R"("wake_now")"}},
      {"CompanyProposalState", {R"("started")", R"("started")"}},
      {"FactoryFileSave", {R"("read_only")", R"("read_only")"}},
      {"FactoryStageKind", {R"("builtin")", R"("builtin")"}},
      {"FactoryStageDecider", {R"("triage")", R"("triage")"}},
      {"FactorySeverity",
       {R"("p4")", "error: unknown variant `p4`, expected one of `p1`, `p2`, `p3`"}},
      {"FactoryAuditStatus", {R"("finding")", R"("finding")"}},
      {"FactoryStageStatus", {R"("skipped")", R"("skipped")"}},
      {"FactoryEvidenceKind", {R"("video")", R"("video")"}},
  };
  // The types vary from row to row and no input uses a mark, so the rows are compared directly
  // here. A mismatch does not stop the loop.
  for (const auto& [type, c] : cases) {
    // The type and input are added to the failure message because the expected text alone would
    // not always tell which row failed: several rows expect nothing but a bare name.
    EXPECT_EQ(read_type_and_write(type, c.input), c.expected) << type << " " << c.input;
  }
}

}  // namespace
}  // namespace korvel::testing
