// Software-factory records written as JSON text: keys in declaration order, where the keys that
// are left out when empty sit, and which absent values are written as null.

#include "tests/protocol/factory_marks.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$CARD" the keys a card requires; "$ITEM" those an item requires, "$IHEAD" and "$ITAIL" what
// such an item writes before and after its "detail"; "$CTX" an empty context.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$CARD",
     R"("id":"$A","project_id":"$A","board_id":"$A","title":"t","body":"","column":"ready","rank":"a","author":{"kind":"owner"},"created_at":"$T","updated_at":"$T")"},
    {"$CHEAD",
     R"("id":"$A","project_id":"$A","board_id":"$A","title":"t","body":"","column":"ready","rank":"a","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],"author":{"kind":"owner"},)"
     R"("run_id":null,"runs":0,"claimed_by":null,"hold":null,"note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":null,"summary":null)"},
    {"$ITEM",
     R"("id":"$A","project_id":"$B","card_id":"$A","repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued","check_attempts":1,"ci_fix_attempts":0,"review_rounds":0,"cost_micros":-3,"created_at":"$T","updated_at":"$T")"},
    {"$IHEAD",
     R"("id":"$A","project_id":"$B","card_id":"$A","account_id":null,"repo":"o/r","source":{"kind":"red_ci"},"title":"t","state":"queued","branch":null,"pull_number":null,"pull_url":null,"agent_id":null,)"
     R"("check_attempts":1,"ci_fix_attempts":0,"max_check_attempts":0,"max_ci_fix_attempts":0,"review_rounds":0,"cost_micros":-3,"context":$CTX,"detail":null)"},
    {"$ITAIL",
     R"("created_at":"$T","updated_at":"$T","merged_at":null,"approved_at":null,"risk":null,"review":null,"plan":null,"holdouts":null,"audit":null,"deploy":null,"recipe":null)"},
    {"$CTX",
     R"({"tokens":0,"peak_tokens":0,"limit":0,"soft_limit":0,"refreshes":0,"samples":[],"warning":null,"context_stops":0,"runaway_stops":0})"},
    {"$A", "00000000-0000-0000-0000-00000000000a"},
    {"$B", "00000000-0000-0000-0000-00000000000b"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// The input keys stand in another order than the expected ones, so text copied through unchanged
// would fail. A holder keeps just the keys of its own kind: the owner's "agent_id" is dropped,
// while the session's "session_id" stays.
TEST(FactoryWriters, HoldsAndTheirHolders) {
  const MessageCase holds[] = {
      // No person: four keys, the absent issue claim as null.
      {R"({"since":"$T","id":"$B","holder":{"session_id":"$A","kind":"session"}})",
       R"({"holder":{"kind":"session","session_id":"$A"},"id":"$B","since":"$T","issue_claim":null})"},
      {R"({"holder":{"kind":"owner","agent_id":"$A"},"id":"$B","since":"$T","person":{"user":"u"},"issue_claim":7})",
       R"({"holder":{"kind":"owner"},"id":"$B","since":"$T","issue_claim":7,"person":{"user":"u","team_shared":false}})"},
  };
  // The record is picked by its name as text. In the table above, a mark that holds other marks
  // stands before the ones it uses, as "$IHEAD" does before "$CTX" and "$A".
  expect_type_cases("FactoryHold", kMarks, holds);
}

// "$CHEAD" ends just before the place of the optional keys, so each case can put its own keys
// between it and "removed". The two times are written after "removed", though the input gives them
// earlier.
TEST(FactoryWriters, CardsKeepTheirOptionalKeysTogetherBeforeRemoved) {
  // The first card has none of the three optional keys and shows no trace of them. In the second
  // they come out as created_by, stages, changed_by whatever the input order, and the stage names
  // are sorted: "z" then "review" is read, "review" then "z" is written.
  const MessageCase cards[] = {
      {R"({$CARD})", R"({$CHEAD,"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"({$CARD,"changed_by":{"device":"d"},"stages":{"z":"on","review":"off"},"created_by":{"account":"a"}})",
       R"({$CHEAD,"created_by":{"account":"a","team_shared":false},"stages":{"review":"off","z":"on"},"changed_by":{"device":"d","team_shared":false},"removed":false,"created_at":"$T","updated_at":"$T"})"},
  };
  expect_type_cases("FactoryCard", kMarks, cards);
}

// Two kinds of absence meet in one entry: "column" and "run_id" are written as null, but
// "check_id" and "passed" vanish. What counts is whether "passed" was given, not its value, so the
// false of the step result is written. A missing "text" becomes an empty string.
TEST(FactoryWriters, JournalEntriesAndDecisions) {
  const MessageCase entries[] = {
      {R"({"at":"$T","kind":"comment","author":{"kind":"owner"},"project_id":"$B","card_id":"$A","id":"$A","text":"x"})",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"comment","author":{"kind":"owner"},"text":"x","column":null,"run_id":null,"at":"$T"})"},
      {R"({"passed":false,"check_id":"$B","id":"$A","card_id":"$A","project_id":"$B","kind":"step_result","author":{"kind":"run","item_id":"$B"},"at":"$T"})",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"step_result","author":{"kind":"run","item_id":"$B"},"text":"","column":null,"run_id":null,"check_id":"$B","passed":false,"at":"$T"})"},
  };
  expect_type_cases("FactoryCardEntry", kMarks, entries);
  // An empty option list is still written as [], and an option without a description gets a null
  // one.
  const MessageCase decisions[] = {
      {R"({"question":"q","options":[]})", R"({"question":"q","options":[]})"},
      {R"({"options":[{"label":"a"}],"question":"q"})",
       R"({"question":"q","options":[{"label":"a","description":null}]})"},
  };
  expect_type_cases("FactoryDecision", kMarks, decisions);
}

// Each table here feeds a different record, so a failure in one says nothing of the others. Inputs
// are shuffled wherever the key order is under test.
TEST(FactoryWriters, ProjectPartsFilesAndUsers) {
  const MessageCase sources[] = {
      {R"({"subdir":null,"path":"/w","node_id":"$A","kind":"folder"})",
       R"({"kind":"folder","node_id":"$A","path":"/w","subdir":null})"},
  };
  expect_type_cases("FactoryProjectSource", kMarks, sources);
  // An issue number can exceed 32 bits.
  const MessageCase work_sources[] = {
      {R"({"kind":"issue","number":4294967296})", R"({"kind":"issue","number":4294967296})"},
      {R"({"body":"","title":"t","kind":"task"})", R"({"kind":"task","title":"t","body":""})"},
  };
  // The kind decides which keys follow it: an issue has its number, a task its title and body. The
  // task's empty body is kept, since for this record an empty string is a value and not an
  // absence.
  expect_type_cases("FactorySource", kMarks, work_sources);
  const MessageCase deploys[] = {
      {R"({"at":"$T","tail":"","ok":true})", R"({"ok":true,"tail":"","at":"$T"})"}};
  expect_type_cases("FactoryDeploy", kMarks, deploys);
  // The same table serves both records, which ties their written forms together: a key added to
  // one of them alone needs a table of its own.
  expect_type_cases("FactoryDryRun", kMarks, deploys);
  // No "claude" key is written for a user without one, whereas "codex" appears because it was
  // given. The nested entries are reordered too, with "provider" ahead of "installed".
  const MessageCase users[] = {
      {R"({"clis":[{"installed":true,"provider":"opencode"}],"openrouter_key":true,"codex":{"label":"l"},"name":"n"})",
       R"({"name":"n","codex":{"label":"l"},"openrouter_key":true,"clis":[{"provider":"opencode","installed":true}]})"},
  };
  expect_type_cases("FactoryUser", kMarks, users);
  // The size, 5000000000, is above 4294967295, so a 32-bit count anywhere on the way would change
  // it. The nested "file" is a tagged record itself and writes its "type" first.
  const MessageCase files[] = {
      {R"({"save":"korvel","bytes":5000000000,"exists":true,"kind":"rules","file":{"file":"rules","project_id":"$A","type":"project_overlay"}})",
       R"({"file":{"type":"project_overlay","project_id":"$A","file":"rules"},"kind":"rules","exists":true,"bytes":5000000000,"save":"korvel"})"},
  };
  expect_type_cases("FactoryFileEntry", kMarks, files);
}

TEST(FactoryWriters, StagesItemsAndGuards) {
  // An empty "findings" list is read and then left out, so the output has one key fewer than the
  // input.
  const MessageCase stage_runs[] = {
      {R"({"status":"passed","kind":"agent","id":"s","findings":[]})",
       R"({"id":"s","kind":"agent","status":"passed"})"},
  };
  expect_type_cases("FactoryStageRun", kMarks, stage_runs);
  // "auto_rule" depends on its own presence and not on the mode: it is missing under "auto" in the
  // first case and written under "off" in the second.
  const MessageCase stage_defs[] = {
      {R"({"mode":"auto","kind":"command","id":"s"})",
       R"({"id":"s","kind":"command","mode":"auto"})"},
      {R"({"mode":"off","kind":"builtin","id":"s","auto_rule":"r"})",
       R"({"id":"s","kind":"builtin","mode":"off","auto_rule":"r"})"},
  };
  expect_type_cases("FactoryStageDef", kMarks, stage_defs);
  // The short item shows what is filled in: zero for both maximum counts, an empty context, null
  // for the three keys after "$ITAIL". "cost_micros" is -3 to prove that the amount is signed.
  // Splitting the expected text into "$IHEAD" and "$ITAIL" leaves a gap for "started_by", which
  // belongs before "created_at"; the other optional keys follow "push_hold".
  const MessageCase items[] = {
      {R"({$ITEM})", R"({$IHEAD,$ITAIL,"stop_limit":null,"decision":null,"push_hold":null})"},
      // A false rework flag is written; the keys that may be left out sit at their own places.
      {R"({$ITEM,"stage":"s","reworked":false,"started_by":{"user":"u"},"evidence_note":"n","stop_limit":{"kind":"loop","type":"runaway"},"push_hold":{"workflow_scope":true,"reason":"r","kind":"rejected"}})",
       R"({$IHEAD,"started_by":{"user":"u","team_shared":false},$ITAIL,"stop_limit":{"type":"runaway","kind":"loop"},"decision":null,)"
       R"("push_hold":{"kind":"rejected","reason":"r","workflow_scope":true},"evidence_note":"n","reworked":false,"stage":"s"})"},
  };
  expect_type_cases("FactoryItem", kMarks, items);
  // Both kinds have a count but at different places: after "tool" for a loop, before "limit" for
  // requests. One shared key order for the two would break one of these cases.
  const MessageCase runaways[] = {
      {R"({"count":2,"tool":"t","kind":"loop"})", R"({"kind":"loop","tool":"t","count":2})"},
      {R"({"limit":2,"count":3,"kind":"requests"})", R"({"kind":"requests","count":3,"limit":2})"},
  };
  expect_type_cases("FactoryRunaway", kMarks, runaways);
  // The tag here is "type", as "kind" is already a field of the runaway form used in the item
  // table above. A budget limit may be negative, so -1 must come back unchanged.
  const MessageCase limits[] = {
      {R"({"limit":8,"tokens":9,"type":"context"})", R"({"type":"context","tokens":9,"limit":8})"},
      {R"({"limit_micros":-1,"type":"budget"})", R"({"type":"budget","limit_micros":-1})"},
  };
  expect_type_cases("FactoryLimit", kMarks, limits);
}

// Empty lists are not treated alike: "companies" is written as [], an empty "pipelines" is left
// out. The input has its keys in exactly the reverse of the written order, which puts "pipelines"
// first there and last in the output, and a pipeline's own empty "stages" stays.
TEST(FactoryWriters, SnapshotsWriteTheirPipelinesLast) {
  const MessageCase snapshots[] = {
      {R"({"pipelines":[],"companies":[],"max_running":1,"running":0,"stats":[],"items":[],"node_id":"$A"})",
       R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":1,"companies":[]})"},
      {R"({"pipelines":[{"stages":[],"project_id":"$B"}],"companies":[],"max_running":1,"running":0,"stats":[],"items":[],"node_id":"$A"})",
       R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":1,"companies":[],"pipelines":[{"project_id":"$B","stages":[]}]})"},
  };
  expect_type_cases("FactorySnapshot", kMarks, snapshots);
}

TEST(FactoryWriters, BoardsOverviewsAndInspections) {
  // Of the five empty lists given, "run_as_users" is the one that disappears; the other four are
  // written as [], and "defaults" remains as null.
  const MessageCase boards[] = {
      {R"({"nodes":[],"cards":[],"boards":[],"projects":[],"defaults":null,"run_as_users":[]})",
       R"({"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":null})"},
  };
  expect_type_cases("FactoryBoard", kMarks, boards);
  // The four keys that the input lacks besides the model are filled in by type: null for "tier"
  // and "detail", 0 for "blocking_findings". The negative cost has to survive here as it does for
  // items.
  const MessageCase runs[] = {
      {R"({"updated_at":"$T","review_rounds":0,"ci_fix_attempts":0,"check_attempts":0,"cost_micros":-7,"state":"merged","title":"t"})",
       R"({"title":"t","state":"merged","cost_micros":-7,"check_attempts":0,"ci_fix_attempts":0,"review_rounds":0,"tier":null,"review_model":null,"blocking_findings":0,"detail":null,"updated_at":"$T"})"},
  };
  expect_type_cases("FactoryRunSummary", kMarks, runs);
  // "name" is no key of "create_repo", so it is read past and not written back, while the absent
  // "description" shows up as null.
  const MessageCase preparations[] = {
      {R"({"kind":"init"})", R"({"kind":"init"})"},
      {R"({"name":"r","kind":"create_repo"})", R"({"kind":"create_repo","description":null})"},
  };
  expect_type_cases("FactoryPrepare", kMarks, preparations);
  // Two keys are enough to read this record. Its six texts become null and "dirty" becomes false,
  // so a reader of the output finds all nine keys.
  const MessageCase detected[] = {
      {R"({"has_repo_rules":false,"stacks":[]})",
       R"({"stacks":[],"setup":null,"check":null,"test":null,"default_branch":null,"remote_url":null,"has_repo_rules":false,"dirty":false})"},
  };
  expect_type_cases("FactoryDetected", kMarks, detected);
}

// A finding without a file writes null between "severity" and "text", and a review without a model
// starts with a null one.
TEST(FactoryWriters, ReviewsAndHoldouts) {
  const MessageCase reviews[] = {
      {R"({"questions":[],"walkthrough":"w","findings":[{"text":"x","severity":"p3"}]})",
       R"({"model":null,"findings":[{"severity":"p3","file":null,"text":"x"}],"walkthrough":"w","questions":[]})"},
  };
  expect_type_cases("FactoryReview", kMarks, reviews);
  // Passed stands before total in the output; with both at 3 the values could not reveal a swap,
  // so the check rests on the key names.
  const MessageCase results[] = {
      {R"({"at":"$T","failed":[],"total":3,"passed":3})",
       R"({"passed":3,"total":3,"failed":[],"at":"$T"})"},
  };
  expect_type_cases("FactoryHoldoutResult", kMarks, results);
  // The tier leads and the reasons follow, the opposite of the input.
  const MessageCase risks[] = {
      {R"({"reasons":["ci"],"tier":"t3"})", R"({"tier":"t3","reasons":["ci"]})"},
  };
  expect_type_cases("FactoryRisk", kMarks, risks);
}

}  // namespace
}  // namespace korvel::testing
