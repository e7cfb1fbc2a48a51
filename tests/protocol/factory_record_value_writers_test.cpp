// Software-factory records written into JSON values: the enum texts, the tagged enums beside
// their tag, and per record which absent values stay as null and which keys are left out.

#include <string_view>
#include <utility>

#include "protocol/factory_actions.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "protocol/factory_share_records.h"
#include "tests/protocol/factory_marks.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// "$PSORTED" the smallest project as a JSON value; "$ITEM" the keys an item requires, "$IHEAD",
// "$IMID" and "$ITAIL" the keys that such an item writes between those a case sets; "$STATS" the
// counters a statistics record requires.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$PSORTED",
     R"({"auto_approve_plan_tier":"t1","auto_merge_tier":"t0","autonomy":"auto","created_at":"$T","delivery":{"kind":"pull_request"},"dry_run":null,"factory_toml":null,"id":"$A",)"
     R"("korvel_project_id":null,"lite":false,"name":"p","own_user_ack":false,"paused":false,"removed":false,"risk_toml":null,"runner":{"node_id":"$B","run_as_user":null},"session_node_id":null,)"
     R"("shared_from":null,"source":{"kind":"folder","node_id":"$B","path":"/w","subdir":null},"updated_at":"$T","weight":1,"wip_limit":2})"},
    {"$PROJECT", kFactoryProjectKeys},
    {"$IHEAD", R"("account_id":null,"agent_id":null,"approved_at":null)"},
    {"$IMID",
     R"("branch":null,"card_id":"$A","check_attempts":1,"ci_fix_attempts":0,"context":$CTX,"cost_micros":-3,"created_at":"$T","decision":null,"deploy":null,"detail":null)"},
    {"$ITAIL",
     R"("holdouts":null,"id":"$A","max_check_attempts":0,"max_ci_fix_attempts":0,"merged_at":null,"plan":null,"project_id":"$B","pull_number":null,"pull_url":null,"push_hold":null,"recipe":null,"repo":"o/r")"},
    {"$ITEM",
     R"("id":"$A","project_id":"$B","card_id":"$A","repo":"o/r","source":{"kind":"red_ci"},"title":"t","check_attempts":1,"ci_fix_attempts":0,"review_rounds":0,"cost_micros":-3,"created_at":"$T","updated_at":"$T")"},
    {"$CTX",
     R"({"context_stops":0,"limit":0,"peak_tokens":0,"refreshes":0,"runaway_stops":0,"samples":[],"soft_limit":0,"tokens":0,"warning":null})"},
    {"$STATSOUT",
     R"({"abandoned":0,"audit_clean":0,"audit_findings":0,"audit_pending":0,"context_refreshes":0,"context_stops":0,"done_goal_cost_micros":0,"done_goals":0,"merged":1,"merged_by_tier":[0,0,0,0],)"
     R"("merged_ci_fix_attempts":0,"merged_cost_micros":-2,"open_pulls":0,"peak_context_runs":0,"peak_context_sum":0,"rework_checked":0,"reworked":0,"runaway_stops":0,"waiting_on_owner":0})"},
    {"$STATS",
     R"("merged":1,"abandoned":0,"waiting_on_owner":0,"merged_cost_micros":-2,"merged_ci_fix_attempts":0,"reworked":0,"rework_checked":0)"},
    {"$A", "00000000-0000-0000-0000-00000000000a"},
    {"$B", "00000000-0000-0000-0000-00000000000b"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// In a case, the left text is read into the type and the right text is the JSON expected back from
// its writer. For a plain enum the two are the same quoted string, so a misspelt text on either
// side of the conversion shows up.
TEST(FactoryRecordValueWriters, UnitEnumsAsTheirTexts) {
  // The states picked include two-word texts, where the underscore has to survive. The
  // terminal-sounding "failed" also exists as an entry kind below, so the template argument
  // decides which enum's texts are in play, not the string.
  const MessageCase states[] = {
      {R"("resolving_conflicts")", R"("resolving_conflicts")"},
      {R"("waiting_owner")", R"("waiting_owner")"},
      {R"("failed")", R"("failed")"},
      {R"("abandoned")", R"("abandoned")"},
  };
  expect_value_writes<FactoryState>(kMarks, states);
  const MessageCase entries[] = {{R"("failed")", R"("failed")"},
                                 {R"("step_result")", R"("step_result")"}};
  expect_value_writes<FactoryEntryKind>(kMarks, entries);
  const MessageCase columns[] = {{R"("in_progress")", R"("in_progress")"}};
  expect_value_writes<FactoryColumn>(kMarks, columns);
  const MessageCase tiers[] = {{R"("t3")", R"("t3")"}};
  expect_value_writes<FactoryTier>(kMarks, tiers);
  const MessageCase saves[] = {{R"("read_only")", R"("read_only")"}};
  expect_value_writes<FactoryFileSave>(kMarks, saves);
  const MessageCase kinds[] = {{R"("org_rules")", R"("org_rules")"}};
  expect_value_writes<FactoryFileKind>(kMarks, kinds);
  const MessageCase deciders[] = {{R"("triage")", R"("triage")"}};
  expect_value_writes<FactoryStageDecider>(kMarks, deciders);
  const MessageCase runaways[] = {{R"("large_output")", R"("large_output")"}};
  expect_value_writes<FactoryRunawayKind>(kMarks, runaways);
  // "full_auto" is a text of its own beside the "auto" that the project marks use for the same
  // key, so a writer may not shorten one to the other.
  const MessageCase autonomies[] = {{R"("full_auto")", R"("full_auto")"}};
  expect_value_writes<FactoryAutonomy>(kMarks, autonomies);
}

// A tagged enum writes its tag and the fields of the chosen alternative into one flat object, with
// no nested payload. Expected keys stand in alphabetical order, so the tag lands wherever its name
// sorts: a task read as kind, title, body is expected as body, kind, title.
TEST(FactoryRecordValueWriters, TaggedEnumsBesideTheirTag) {
  // 18446744073709551615 is the largest unsigned 64-bit value. Passing through a signed integer
  // would make it negative, and passing through a double would round it to 18446744073709551616,
  // so this case pins the number to an unsigned path. The empty body of the task shows that an
  // empty string is still written.
  const MessageCase sources[] = {
      {R"({"kind":"red_ci"})", R"({"kind":"red_ci"})"},
      {R"({"kind":"issue","number":18446744073709551615})",
       R"({"kind":"issue","number":18446744073709551615})"},
      {R"({"kind":"task","title":"t","body":""})", R"({"body":"","kind":"task","title":"t"})"},
  };
  expect_value_writes<FactorySource>(kMarks, sources);
  // Target is given before remote but expected after it, so the output follows key order rather
  // than input order.
  const MessageCase deliveries[] = {
      {R"({"kind":"pull_request"})", R"({"kind":"pull_request"})"},
      {R"({"kind":"push_branch","target":"main","remote":"up"})",
       R"({"kind":"push_branch","remote":"up","target":"main"})"},
  };
  expect_value_writes<FactoryDelivery>(kMarks, deliveries);
  // A folder read without a subdir is written with "subdir":null. The forge alternative gets no
  // such key, because the null belongs to the folder's own fields and not to the enum as a whole.
  const MessageCase project_sources[] = {
      {R"({"kind":"folder","node_id":"$A","path":"/w"})",
       R"({"kind":"folder","node_id":"$A","path":"/w","subdir":null})"},
      {R"({"kind":"forge","account_id":"$A","repo":"o/r"})",
       R"({"account_id":"$A","kind":"forge","repo":"o/r"})"},
  };
  expect_value_writes<FactoryProjectSource>(kMarks, project_sources);
  // The agent is always written as "agent", whatever name it was read under.
  const MessageCase holders[] = {
      {R"({"kind":"chat","chat_id":"$A"})", R"({"agent_id":"$A","kind":"agent"})"},
      {R"({"kind":"owner"})", R"({"kind":"owner"})"},
  };
  expect_value_writes<FactoryHolder>(kMarks, holders);
  // Here the older tag "chat" comes with the newer key "agent_id", while the holder case above
  // pairs it with "chat_id". Both inputs end in the same written form, so anything comparing
  // written records sees one spelling.
  const MessageCase entry_authors[] = {
      {R"({"kind":"chat","agent_id":"$A"})", R"({"agent_id":"$A","kind":"agent"})"},
      {R"({"kind":"github","login":"me"})", R"({"kind":"github","login":"me"})"},
      {R"({"kind":"run","item_id":"$A"})", R"({"item_id":"$A","kind":"run"})"},
  };
  expect_value_writes<FactoryEntryAuthor>(kMarks, entry_authors);
  // The employee's id is a free text, "e", unlike the UUID ids of the agent and run alternatives
  // elsewhere in this test.
  const MessageCase card_authors[] = {
      {R"({"kind":"employee","id":"e"})", R"({"id":"e","kind":"employee"})"},
      {R"({"kind":"planner"})", R"({"kind":"planner"})"},
  };
  expect_value_writes<FactoryCardAuthor>(kMarks, card_authors);
  // Scopes, file references and limits carry their tag under "type" instead of "kind". That moves
  // it in the sorted output: the company's account_id comes before the tag here.
  const MessageCase scopes[] = {
      {R"({"type":"folder_team"})", R"({"type":"folder_team"})"},
      {R"({"type":"company","account_id":"$A"})", R"({"account_id":"$A","type":"company"})"},
  };
  expect_value_writes<FactoryFilesScope>(kMarks, scopes);
  // An alternative without fields, such as factory_settings, writes the tag alone. In the overlay,
  // "file" is a nested enum written as its bare text "risk", not as an object.
  const MessageCase files[] = {
      {R"({"type":"factory_settings"})", R"({"type":"factory_settings"})"},
      {R"({"type":"project_overlay","project_id":"$A","file":"risk"})",
       R"({"file":"risk","project_id":"$A","type":"project_overlay"})"},
      {R"({"type":"local_team","path":"a/b"})", R"({"path":"a/b","type":"local_team"})"},
  };
  expect_value_writes<FactoryFileRef>(kMarks, files);
  // The two holds share nothing but the tag, so a field of one alternative must not leak into the
  // other: the rejected hold has no files, head or patch, and the workflows hold has no reason.
  const MessageCase holds[] = {
      {R"({"kind":"rejected","reason":"r","workflow_scope":true})",
       R"({"kind":"rejected","reason":"r","workflow_scope":true})"},
      {R"({"kind":"workflows","files":["a"],"head":"h","patch":"p"})",
       R"({"files":["a"],"head":"h","kind":"workflows","patch":"p"})"},
  };
  expect_value_writes<FactoryPushHold>(kMarks, holds);
  // Count 3 and limit 2 differ on purpose of the check: with equal numbers, a writer that swapped
  // the two fields would still match.
  const MessageCase runaways[] = {
      {R"({"kind":"growth","tokens_per_minute":7})", R"({"kind":"growth","tokens_per_minute":7})"},
      {R"({"kind":"requests","count":3,"limit":2})", R"({"count":3,"kind":"requests","limit":2})"},
  };
  expect_value_writes<FactoryRunaway>(kMarks, runaways);
  // Both alternatives have a limit of 8 against a measured 9, but the measure is "lines" in one
  // and "tokens" in the other. The key therefore depends on the alternative, while the value looks
  // the same.
  const MessageCase limits[] = {
      {R"({"type":"diff_lines","lines":9,"limit":8})",
       R"({"limit":8,"lines":9,"type":"diff_lines"})"},
      {R"({"type":"context","tokens":9,"limit":8})", R"({"limit":8,"tokens":9,"type":"context"})"},
  };
  expect_value_writes<FactoryLimit>(kMarks, limits);
}

// Optional members fall into two groups: some are written as null when absent, others lose their
// key altogether. The group belongs to the individual member, not to its type or record, so a new
// optional member needs a case that shows which one it joined.
TEST(FactoryRecordValueWriters, CardRecordsLeaveOutOnlyTheirNamedKeys) {
  // The first entry also lacks a text and a person: text becomes "" while the person key is left
  // out. In the second, "passed":false is written, so the key goes only when there is no result at
  // all, not when the result is false. Its person gains "team_shared":false but no device key.
  const MessageCase entries[] = {
      // Absent check and pass result: neither key; absent column and run: null.
      {R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"comment","author":{"kind":"owner"},"at":"$T"})",
       R"({"at":"$T","author":{"kind":"owner"},"card_id":"$A","column":null,"id":"$A","kind":"comment","project_id":"$B","run_id":null,"text":""})"},
      {R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"verified","author":{"kind":"factory"},"text":"x","column":"done","check_id":"$B","passed":false,"person":{"user":"u"},"at":"$T"})",
       R"({"at":"$T","author":{"kind":"factory"},"card_id":"$A","check_id":"$B","column":"done","id":"$A","kind":"verified","passed":false,"person":{"team_shared":false,"user":"u"},"project_id":"$B","run_id":null,"text":"x"})"},
  };
  expect_value_writes<FactoryCardEntry>(kMarks, entries);
  // The fraction .123456 must come back digit for digit, while $T, which has no fraction, is
  // written without one elsewhere. The person here has a device and no user, the reverse of the
  // card entry above, so each of these two keys is left out independently.
  const MessageCase holds[] = {
      {R"({"holder":{"kind":"session","session_id":"$A"},"id":"$B","since":"2024-05-01T12:00:00.123456Z","issue_claim":4,"person":{"device":"d","team_shared":true}})",
       R"({"holder":{"kind":"session","session_id":"$A"},"id":"$B","issue_claim":4,"person":{"device":"d","team_shared":true},"since":"2024-05-01T12:00:00.123456Z"})"},
  };
  expect_value_writes<FactoryHold>(kMarks, holds);
  // A checklist item read without "done" is written with false, so readers of the output always
  // find the flag on it.
  const MessageCase checks[] = {
      {R"({"id":"$A","text":"t","by":{"kind":"owner"},"updated_at":"$T"})",
       R"({"by":{"kind":"owner"},"done":false,"id":"$A","text":"t","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryCheckItem>(kMarks, checks);
  // The absent verify is written as null, in contrast to the check_id of a card entry, which
  // disappears.
  const MessageCase acceptance[] = {
      {R"({"id":"$A","text":"t"})", R"({"id":"$A","text":"t","verify":null})"}};
  expect_value_writes<FactoryAcceptanceCheck>(kMarks, acceptance);
  // Defaults apply at both levels: the proposal gains a null description and an empty move_cards
  // list, and the nested card gains an empty body. The dependency is a plain number here, not a
  // card UUID.
  const MessageCase proposals[] = {
      {R"({"repo":"o/r","cards":[{"title":"a","depends_on":[0]}]})",
       R"({"cards":[{"body":"","depends_on":[0],"title":"a"}],"description":null,"move_cards":[],"repo":"o/r"})"},
  };
  expect_value_writes<FactoryProjectProposal>(kMarks, proposals);
  // An absent model leaves out its key; "model":null would be a mismatch.
  const MessageCase choices[] = {
      {R"({"provider":"openrouter"})", R"({"provider":"openrouter"})"},
      {R"({"provider":"claude","model":"m"})", R"({"model":"m","provider":"claude"})"},
  };
  expect_value_writes<FactoryAgentChoice>(kMarks, choices);
  // Ten absent members come out as null, from claimed_by to tier, while absent lists become [],
  // runs becomes 0 and removed becomes false. Stages, step_script and run_as_user are set in the
  // input, and the stages object holds just the one stage that was given.
  const MessageCase cards[] = {
      {R"({"id":"$A","project_id":"$A","board_id":"$A","title":"t","body":"","column":"ready","rank":"a","author":{"kind":"intake"},"created_at":"$T","updated_at":"$T","stages":{"review":"off"},"step_script":{"script":"s","sha256":"h"},"run_as_user":"u"})",
       R"({"acceptance":[],"author":{"kind":"intake"},"board_id":"$A","body":"","checklist":[],"claimed_by":null,"column":"ready","created_at":"$T","depends_on":[],"hold":null,"id":"$A","labels":[],"note":null,"parent_id":null,"project_id":"$A",)"
       R"("proposal":null,"rank":"a","recipe":null,"removed":false,"run_as_user":"u","run_id":null,"runs":0,"source":null,"stages":{"review":"off"},"step_script":{"script":"s","sha256":"h"},"summary":null,"tier":null,"title":"t","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryCard>(kMarks, cards);
}

// $PROJECT expands to bare keys without braces, so a case can add members to the same object;
// wip_limit and weight are added here each time. $PSORTED is the finished object, used both on its
// own and nested in the overview case.
TEST(FactoryRecordValueWriters, ProjectsBoardsFilesAndUsers) {
  // The second project fills korvel_project_id, shared_from and dry_run, which are null in
  // $PSORTED; the other nulls must stay as they were. Its expected text is spelled out because
  // those values sit in the middle of the mark.
  const MessageCase projects[] = {
      {R"({$PROJECT,"wip_limit":2,"weight":1})", "$PSORTED"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"korvel_project_id":"$B","shared_from":{"share_id":"$A","home_label":"h","gateway_node_id":"$B"},"dry_run":{"ok":true,"tail":"","at":"$T"}})",
       R"({"auto_approve_plan_tier":"t1","auto_merge_tier":"t0","autonomy":"auto","created_at":"$T","delivery":{"kind":"pull_request"},"dry_run":{"at":"$T","ok":true,"tail":""},"factory_toml":null,"id":"$A",)"
       R"("korvel_project_id":"$B","lite":false,"name":"p","own_user_ack":false,"paused":false,"removed":false,"risk_toml":null,"runner":{"node_id":"$B","run_as_user":null},"session_node_id":null,)"
       R"("shared_from":{"gateway_node_id":"$B","home_label":"h","share_id":"$A"},"source":{"kind":"folder","node_id":"$B","path":"/w","subdir":null},"updated_at":"$T","weight":1,"wip_limit":2})"},
  };
  expect_value_writes<FactoryProject>(kMarks, projects);
  // One record shows both treatments of an absent value: without either user, run_as_user is null
  // and ops_user has no key.
  const MessageCase runners[] = {
      {R"({"node_id":"$A"})", R"({"node_id":"$A","run_as_user":null})"},
      {R"({"node_id":"$A","ops_user":"o","run_as_user":"r"})",
       R"({"node_id":"$A","ops_user":"o","run_as_user":"r"})"},
  };
  expect_value_writes<FactoryRunner>(kMarks, runners);
  // Empty lists are written as [] and absent defaults as null, but run_as_users appears only in
  // the case that gives it. The second board checks the nested defaults too: link gains
  // "auto_import":false and "label":null, and the board and the defaults record each gain
  // "removed":false.
  const MessageCase boards[] = {
      {R"({"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":null})",
       R"({"boards":[],"cards":[],"defaults":null,"nodes":[],"projects":[]})"},
      {R"({"projects":[],"boards":[{"id":"$A","project_id":"$B","name":"b","created_at":"$T","updated_at":"$T","link":{"account_id":"$A","repo":"o/r"}}],"cards":[],"nodes":[],"defaults":{"id":"$A","created_at":"$T","updated_at":"$T"},"run_as_users":["u"]})",
       R"({"boards":[{"created_at":"$T","id":"$A","link":{"account_id":"$A","auto_import":false,"label":null,"repo":"o/r"},"name":"b","project_id":"$B","removed":false,"updated_at":"$T"}],"cards":[],)"
       R"("defaults":{"created_at":"$T","factory_toml":null,"id":"$A","removed":false,"updated_at":"$T"},"nodes":[],"projects":[],"run_as_users":["u"]})"},
  };
  expect_value_writes<FactoryBoard>(kMarks, boards);
  // The card counts form an object keyed by column text. Ready is read first, yet backlog is
  // expected first, since these keys are sorted like any others. The absent stats are null, not a
  // record of zeros.
  const MessageCase overviews[] = {
      {R"({"project":{$PROJECT,"wip_limit":2,"weight":1},"cards":{"ready":2,"backlog":1},"recent_runs":[]})",
       R"({"cards":{"backlog":1,"ready":2},"project":$PSORTED,"recent_runs":[],"stats":null})"},
  };
  expect_value_writes<FactoryProjectOverview>(kMarks, overviews);
  // The counters 1, 2 and 3 are all different, so a swap between them is visible. The cost of -1
  // needs a signed type; the absent blocking_findings is written as 0, while the absent detail,
  // review_model and tier are null.
  const MessageCase runs[] = {
      {R"({"title":"t","state":"ci_wait","cost_micros":-1,"check_attempts":1,"ci_fix_attempts":2,"review_rounds":3,"updated_at":"$T"})",
       R"({"blocking_findings":0,"check_attempts":1,"ci_fix_attempts":2,"cost_micros":-1,"detail":null,"review_model":null,"review_rounds":3,"state":"ci_wait","tier":null,"title":"t","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryRunSummary>(kMarks, runs);
  // Five absent texts become null, but dirty, which is a flag, becomes false.
  const MessageCase detected[] = {
      {R"({"stacks":["rust"],"has_repo_rules":true})",
       R"({"check":null,"default_branch":null,"dirty":false,"has_repo_rules":true,"remote_url":null,"setup":null,"stacks":["rust"],"test":null})"},
  };
  expect_value_writes<FactoryDetected>(kMarks, detected);
  // The file does not exist and still has 12 bytes: the writer reports each member as it stands
  // and does not drop or zero the size because of the flag.
  const MessageCase files[] = {
      {R"({"file":{"type":"factory_settings"},"kind":"settings","exists":false,"bytes":12,"save":"korvel"})",
       R"({"bytes":12,"exists":false,"file":{"type":"factory_settings"},"kind":"settings","save":"korvel"})"},
  };
  expect_value_writes<FactoryFileEntry>(kMarks, files);
  // Absent codex, opencode and version keys are left out, as is the detail of an account that has
  // only a label. The openrouter_key flag is different and is written as false when absent.
  const MessageCase users[] = {
      {R"({"name":"n","clis":[{"provider":"codex","installed":false}]})",
       R"({"clis":[{"installed":false,"provider":"codex"}],"name":"n","openrouter_key":false})"},
      {R"({"name":"n","codex":{"label":"l","detail":"d"},"opencode":{"label":"o"},"openrouter_key":true,"clis":[{"provider":"claude","installed":true,"version":"1"}]})",
       R"({"clis":[{"installed":true,"provider":"claude","version":"1"}],"codex":{"detail":"d","label":"l"},"name":"n","opencode":{"label":"o"},"openrouter_key":true})"},
  };
  expect_value_writes<FactoryUser>(kMarks, users);
}

// Expected items are put together from $IHEAD, $IMID and $ITAIL, which split the sorted keys at
// the places where cases insert something: audit goes between the first two, evidence between the
// last two. A new item key has to go into the mark that covers its place in the alphabet.
TEST(FactoryRecordValueWriters, ItemsStatsAndSnapshots) {
  // Seven keys vanish when absent: agent, evidence, evidence_note, reworked, stage, stages and
  // started_by. The second case sets five of them and the third the other two. The second is
  // written out in full because "agent" sorts between account_id and agent_id, inside $IHEAD, and
  // agent_id is no longer null there.
  const MessageCase items[] = {
      // Nothing but the required keys: every absent value is null, the named keys are gone.
      {R"({$ITEM,"state":"queued"})",
       R"({$IHEAD,"audit":null,$IMID,$ITAIL,"review":null,"review_rounds":0,"risk":null,"source":{"kind":"red_ci"},"state":"queued","stop_limit":null,"title":"t","updated_at":"$T"})"},
      // The agent read under its older key is written under "agent_id".
      {R"({$ITEM,"state":"merged","chat_id":"$B","reworked":true,"stage":"s","evidence_note":"n","agent":{"provider":"codex"},"started_by":{"account":"a"}})",
       R"({"account_id":null,"agent":{"provider":"codex"},"agent_id":"$B","approved_at":null,"audit":null,"branch":null,"card_id":"$A","check_attempts":1,"ci_fix_attempts":0,)"
       R"("context":$CTX,"cost_micros":-3,"created_at":"$T","decision":null,"deploy":null,"detail":null,"evidence_note":"n","holdouts":null,"id":"$A","max_check_attempts":0,"max_ci_fix_attempts":0,)"
       R"("merged_at":null,"plan":null,"project_id":"$B","pull_number":null,"pull_url":null,"push_hold":null,"recipe":null,"repo":"o/r","review":null,"review_rounds":0,"reworked":true,"risk":null,)"
       R"("source":{"kind":"red_ci"},"stage":"s","started_by":{"account":"a","team_shared":false},"state":"merged","stop_limit":null,"title":"t","updated_at":"$T"})"},
      {R"({$ITEM,"state":"failed","audit":"finding","risk":{"tier":"t3","reasons":[]},"review":{"findings":[{"severity":"p1","text":"x"}],"walkthrough":"w","questions":[]},)"
       R"("evidence":[{"path":"p","name":"n","caption":"c","kind":"video","bytes":1,"head":"h","captured_at":"$T"}],"stages":[{"id":"s","kind":"builtin","status":"skipped"}]})",
       R"({$IHEAD,"audit":"finding",$IMID,"evidence":[{"bytes":1,"caption":"c","captured_at":"$T","head":"h","kind":"video","name":"n","path":"p"}],$ITAIL,)"
       R"("review":{"findings":[{"file":null,"severity":"p1","text":"x"}],"model":null,"questions":[],"walkthrough":"w"},"review_rounds":0,"risk":{"reasons":[],"tier":"t3"},)"
       R"("source":{"kind":"red_ci"},"stages":[{"id":"s","kind":"builtin","status":"skipped"}],"state":"failed","stop_limit":null,"title":"t","updated_at":"$T"})"},
  };
  // No input item gives a context, yet $CTX is expected in every output: an absent context is
  // written as a whole record of zeros with an empty sample list and a null warning.
  expect_value_writes<FactoryItem>(kMarks, items);
  // Seven counters are read and nineteen written. The missing ones become 0, and merged_by_tier
  // becomes four zeros even though merged is 1, so the writer does not derive one from the other.
  // The cost of -2 keeps its sign.
  const MessageCase stats[] = {{R"({$STATS})", "$STATSOUT"}};
  expect_value_writes<FactoryStats>(kMarks, stats);
  // An absent daily limit is null while an absent cost for today is 0, which keeps "no limit"
  // apart from a limit of zero.
  const MessageCase project_stats[] = {
      {R"({"project_id":"$A","stats":{$STATS}})",
       R"({"daily_limit_micros":null,"project_id":"$A","stats":$STATSOUT,"today_cost_micros":0})"},
  };
  expect_value_writes<FactoryProjectStats>(kMarks, project_stats);
  // Items, stats and companies stay as [] when empty, but a snapshot read without pipelines has no
  // pipelines key. The second case also covers a stage whose auto_rule is set.
  const MessageCase snapshots[] = {
      {R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":1,"companies":[]})",
       R"({"companies":[],"items":[],"max_running":1,"node_id":"$A","running":0,"stats":[]})"},
      {R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":1,"companies":[],"pipelines":[{"project_id":"$B","stages":[{"id":"r","kind":"agent","mode":"on","auto_rule":"x"}]}]})",
       R"({"companies":[],"items":[],"max_running":1,"node_id":"$A","pipelines":[{"project_id":"$B","stages":[{"auto_rule":"x","id":"r","kind":"agent","mode":"on"}]}],"running":0,"stats":[]})"},
  };
  expect_value_writes<FactorySnapshot>(kMarks, snapshots);
  // This is the counterpart of the stage in the snapshot above: without an auto_rule the key is
  // left out, even though the mode is "auto".
  const MessageCase stage_defs[] = {
      {R"({"id":"r","kind":"command","mode":"auto"})",
       R"({"id":"r","kind":"command","mode":"auto"})"},
  };
  expect_value_writes<FactoryStageDef>(kMarks, stage_defs);
  // Here the optional members are filled, whereas the stage inside the third item has just id,
  // kind and status. As with "passed" on a card entry, "recommended":false is a real value and
  // must be written.
  const MessageCase stage_runs[] = {
      {R"({"id":"s","name":"n","kind":"agent","status":"failed","decided_by":"card","reason":"r","recommended":false,"findings":[{"severity":"p2","file":"f","text":"x"}]})",
       R"({"decided_by":"card","findings":[{"file":"f","severity":"p2","text":"x"}],"id":"s","kind":"agent","name":"n","reason":"r","recommended":false,"status":"failed"})"},
  };
  expect_value_writes<FactoryStageRun>(kMarks, stage_runs);
  const MessageCase holdouts[] = {
      {R"({"passed":1,"total":2,"failed":["b"],"at":"$T"})",
       R"({"at":"$T","failed":["b"],"passed":1,"total":2})"},
  };
  expect_value_writes<FactoryHoldoutResult>(kMarks, holdouts);
  // All members are given, so nothing is filled in and only the key order changes.
  const MessageCase holdout_defs[] = {
      {R"({"id":"$A","project_id":"$B","name":"n","script":"s","updated_at":"$T"})",
       R"({"id":"$A","name":"n","project_id":"$B","script":"s","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryHoldout>(kMarks, holdout_defs);
}

// These small records have few optional members, so the cases concentrate on the empty list, a
// null inside a nested list and the ends of the number ranges.
TEST(FactoryRecordValueWriters, OverviewsDecisionsAndSamples) {
  const MessageCase overviews[] = {{R"({"projects":[]})", R"({"projects":[]})"}};
  expect_value_writes<FactoryOverview>(kMarks, overviews);
  // The two options sit side by side to show that a missing description is null in one and text in
  // the other, and that the options keep their given order: arrays are not sorted, only object
  // keys.
  const MessageCase decisions[] = {
      {R"({"question":"q","options":[{"label":"a"},{"label":"b","description":"d"}]})",
       R"({"options":[{"description":null,"label":"a"},{"description":"d","label":"b"}],"question":"q"})"},
  };
  expect_value_writes<FactoryDecision>(kMarks, decisions);
  // A sample's time is the plain number it holds.
  const MessageCase samples[] = {
      {R"({"at":-9223372036854775808,"tokens":18446744073709551615})",
       R"({"at":-9223372036854775808,"tokens":18446744073709551615})"},
  };
  // The time is the smallest signed 64-bit value and the token count the largest unsigned one.
  // Using one integer type for both would break one of them, and a double could not hold the token
  // count exactly.
  expect_value_writes<FactoryContextSample>(kMarks, samples);
}

TEST(FactoryRecordValueWriters, SharesWriteEveryKeyAndTheSharedMarkLeavesOutNoUsers) {
  // The smallest share still lists every nullable member as null and its lists as []. The nested
  // home does the same with addresses, relay_url and tunnel_endpoint_id, so no key depends on
  // whether a value was present.
  const MessageCase shares[] = {
      {R"({"id":"$A","role":"guest","name":"n","home":{"label":"h","node_id":"$B","identity":"i"},"created_at":"$T","updated_at":"$T"})",
       R"({"accepted_at":null,"account_ids":[],"connected":false,"created_at":"$T","guest":null,"home":{"addresses":[],"identity":"i","label":"h","node_id":"$B","relay_url":null,"tunnel_endpoint_id":null},)"
       R"("id":"$A","invite_expires_at":null,"last_error":null,"name":"n","partner_users":[],"project_ids":[],"revoked_at":null,"role":"guest","updated_at":"$T"})"},
  };
  expect_value_writes<FactoryShare>(kMarks, shares);
  // An empty run_as_users is dropped, just as an absent one is in the project case, so the written
  // form does not tell the two apart. Other empty lists, such as a share's project_ids, are
  // written as [].
  const MessageCase shared_from[] = {
      {R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B","run_as_users":[]})",
       R"({"gateway_node_id":"$B","home_label":"h","share_id":"$A"})"},
      {R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B","run_as_users":["u"]})",
       R"({"gateway_node_id":"$B","home_label":"h","run_as_users":["u"],"share_id":"$A"})"},
  };
  expect_value_writes<FactorySharedFrom>(kMarks, shared_from);
  // The other role text, "guest", is covered by the share case above, where it appears as a
  // member's value.
  const MessageCase roles[] = {{R"("home")", R"("home")"}};
  expect_value_writes<FactoryShareRole>(kMarks, roles);
}

}  // namespace
}  // namespace korvel::testing
