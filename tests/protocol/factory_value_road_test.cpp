// Factory records as the desktop reads them from a front end's command arguments, which arrive
// as parsed JSON values: a card with its hold, agent choice, checklist, checks and proposal; a
// project with its runner, dry run and share origin; a board with its issue link; a holdout; an
// owner's action on an item. An object is visited in byte order of its keys and holds each key
// once; a nested record is an object, an array in field order, or null where it is optional.
#include "tests/protocol/factory_marks.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$CARD" the ten keys a card requires; "$HEAD" and "$TAIL" that card written again, before and
// after its optional tail ("created_by" to "changed_by"). "$PROJECT" the keys that a project
// requires but its limit and weight, "$PROJECTOUT" that project written again with a limit of 2
// and weight 1. "$BOARD" the keys a board requires. "$A", "$B" ids; "$T" a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$CARD", R"("id":"$A","project_id":"$A","board_id":"$B","title":"t","body":"b",)"
              R"("column":"ready","rank":"m","author":{"kind":"owner"},"created_at":"$T",)"
              R"("updated_at":"$T")"},
    {"$HEAD",
     R"({"id":"$A","project_id":"$A","board_id":"$B","title":"t","body":"b","column":"ready",)"
     R"("rank":"m","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
     R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,"hold":null,)"
     R"("note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":null,"summary":null,)"},
    {"$TAIL", R"("removed":false,"created_at":"$T","updated_at":"$T"})"},
    {"$PROJECTOUT", kFactoryProjectOut},
    {"$PROJECT", kFactoryProjectKeys},
    {"$BOARD", R"("id":"$A","project_id":"$B","name":"b","created_at":"$T","updated_at":"$T")"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T12:00:00Z"},
};

TEST(FactoryValueRoad, ShareOriginOfAProject) {
  const MessageCase origins[] = {
      {R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B"})",
       R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B"})"},
      {R"({"run_as_users":["u","v"],"gateway_node_id":"$B","home_label":"h","share_id":"$A"})",
       R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B","run_as_users":["u","v"]})"},
      // Any UUID form, written back as the lowercase hyphenated one.
      {R"({"share_id":"67E5504410B1426F9247BB680E5FE0C8","home_label":"h","gateway_node_id":"$B"})",
       R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B"})"},
      {R"({"share_id":"$A","home_label":null,"gateway_node_id":"$B"})",
       "error: invalid type: null, expected a string"},
      {R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B","run_as_users":null})",
       "error: invalid type: null, expected a sequence"},
      // Of two missing keys the first declared is named.
      {R"({"share_id":"$A"})", "error: missing field `home_label`"},
      {R"(["$A","h","$B"])", R"({"share_id":"$A","home_label":"h","gateway_node_id":"$B"})"},
      {R"(["$A","h"])",
       "error: invalid length 2, expected struct FactorySharedFrom with 4 elements"},
  };
  expect_value_cases("FactorySharedFrom", kMarks, origins);
  // Inside a project: absent or null is none, an array is its array form, anything else fails.
  const MessageCase projects[] = {
      {R"({$PROJECT,"wip_limit":2,"weight":1,"shared_from":null})", "$PROJECTOUT"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"shared_from":"x"})",
       R"(error: invalid type: string "x", expected struct FactorySharedFrom)"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"shared_from":{"home_label":"h"}})",
       "error: missing field `share_id`"},
  };
  expect_value_cases("FactoryProject", kMarks, projects);
}

TEST(FactoryValueRoad, CardArgument) {
  const MessageCase cards[] = {
      // Only the required keys: every list and map empty, no count, every optional none; a key
      // of another record is skipped.
      {"{$CARD}", "$HEAD$TAIL"},
      {R"({$CARD,"color":"red","hold":null,"tier":null,"source":null})", "$HEAD$TAIL"},
      {R"({"id":"$A","project_id":"$A","board_id":"$B","body":"b","column":"ready","rank":"m",)"
       R"("created_at":"$T","updated_at":"$T"})",
       "error: missing field `title`"},
      // A bad value is found while visiting, before any key is missed; of two bad values the
      // key that sorts first ("body" before "title") is named.
      {R"({"runs":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({$CARD,"title":1,"body":2})", "error: invalid type: integer `2`, expected a string"},
      {R"({$CARD,"runs":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({$CARD,"runs":1.0})", "error: invalid type: floating point `1.0`, expected u32"},
      {R"({$CARD,"labels":null})", "error: invalid type: null, expected a sequence"},
      {R"({$CARD,"removed":null})", "error: invalid type: null, expected a boolean"},
      {R"({$CARD,"stages":[]})", "error: invalid type: sequence, expected a map"},
      {R"({$CARD,"stages":{"s":"always"}})",
       "error: unknown variant `always`, expected one of `auto`, `on`, `off`"},
      // Unit enums as text or as an object whose single key names the variant.
      {R"({$CARD,"column":{"done":null},"tier":{"t2":null},"stages":{"b":"off","a":{"on":null}}})",
       R"({"id":"$A","project_id":"$A","board_id":"$B","title":"t","body":"b","column":"done",)"
       R"("rank":"m","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
       R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,"hold":null,)"
       R"("note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":"t2","summary":null,)"
       R"("stages":{"a":"on","b":"off"},$TAIL)"},
      {R"({$CARD,"tier":"T2"})",
       "error: unknown variant `T2`, expected one of `t0`, `t1`, `t2`, `t3`"},
      // Nested records of a kind that fits none of their forms name the record.
      {R"({$CARD,"hold":5})", "error: invalid type: integer `5`, expected struct FactoryHold"},
      {R"({$CARD,"agent":"claude"})",
       R"(error: invalid type: string "claude", expected struct FactoryAgentChoice)"},
      {R"({$CARD,"proposal":5})",
       "error: invalid type: integer `5`, expected struct FactoryProjectProposal"},
      {R"({$CARD,"step_script":"s"})",
       R"(error: invalid type: string "s", expected struct FactoryStepScript)"},
      {R"({$CARD,"created_by":5})",
       "error: invalid type: integer `5`, expected struct ClientIdentity"},
      {R"({$CARD,"source":"x"})",
       R"(error: invalid type: string "x", expected internally tagged enum FactorySource)"},
      {R"({$CARD,"author":{}})", "error: missing field `kind`"},
      {R"("card")", R"(error: invalid type: string "card", expected struct FactoryCard)"},
  };
  expect_value_cases("FactoryCard", kMarks, cards);
}

TEST(FactoryValueRoad, CardInArrayForm) {
  // Defaulted fields are passed over up to the next required one: "author" at 12, then
  // "created_at" at 30.
  const MessageCase cards[] = {
      {R"(["$A","$A","$B","t","b","ready","m"])",
       "error: invalid length 12, expected struct FactoryCard with 32 elements"},
      {R"(["$A","$A","$B","t","b","ready","m",[],null,null,null,[],["employee","e1"]])",
       "error: invalid length 30, expected struct FactoryCard with 32 elements"},
      {R"(["$A","$A","$B","t","b","ready","m",[],null,null,null,[],{"kind":"owner"},null,0,)"
       R"(null,null,null,null,[],[],null,null,null,null,null,{},null,null,false,"$T","$T"])",
       "$HEAD$TAIL"},
  };
  expect_value_cases("FactoryCard", kMarks, cards);
}

TEST(FactoryValueRoad, HoldAndAgentChoiceOfACard) {
  const MessageCase cards[] = {
      {R"({$CARD,"hold":{}})", "error: missing field `holder`"},
      {R"({$CARD,"hold":{"holder":{"kind":"owner"}}})", "error: missing field `id`"},
      {R"({$CARD,"hold":{"holder":{"kind":"owner"},"id":"$A","since":"$T","issue_claim":-1}})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({$CARD,"hold":{"holder":{"kind":"owner"},"id":"$A","since":"$T","person":5}})",
       "error: invalid type: integer `5`, expected struct ClientIdentity"},
      {R"({$CARD,"agent":{"model":"m"}})", "error: missing field `provider`"},
      {R"({$CARD,"agent":{"provider":"copilot"}})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({$CARD,"agent":{"provider":"claude","model":5}})",
       "error: invalid type: integer `5`, expected a string"},
  };
  expect_value_cases("FactoryCard", kMarks, cards);
  // An older name of the agent holder and its id; the person in array form.
  const MessageCase holds[] = {
      {R"({"holder":{"kind":"chat","chat_id":"$B"},"since":"$T","id":"$A","issue_claim":7,"person":["d"]})",
       R"({"holder":{"kind":"agent","agent_id":"$B"},"id":"$A","since":"$T","issue_claim":7,)"
       R"("person":{"device":"d","team_shared":false}})"},
      {R"([{"kind":"owner"},"$A","$T"])",
       R"({"holder":{"kind":"owner"},"id":"$A","since":"$T","issue_claim":null})"},
      {R"([{"kind":"owner"},"$A"])",
       "error: invalid length 2, expected struct FactoryHold with 5 elements"},
  };
  expect_value_cases("FactoryHold", kMarks, holds);
  const MessageCase agents[] = {
      {R"({"provider":{"codex":null},"model":null})", R"({"provider":"codex"})"},
      {R"(["claude","m"])", R"({"provider":"claude","model":"m"})"},
      {"[]", "error: invalid length 0, expected struct FactoryAgentChoice with 2 elements"},
  };
  expect_value_cases("FactoryAgentChoice", kMarks, agents);
}

TEST(FactoryValueRoad, ProjectArgument) {
  const MessageCase projects[] = {
      {R"({$PROJECT,"wip_limit":2,"weight":1})", "$PROJECTOUT"},
      {R"({"id":"$A","name":"p","source":{"path":"/w","kind":"folder","node_id":"$B"},)"
       R"("runner":{"node_id":"$B"},"delivery":{"kind":"pull_request"},"autonomy":"auto",)"
       R"("auto_approve_plan_tier":"t1","auto_merge_tier":"t0","created_at":"$T",)"
       R"("updated_at":"$T","wip_limit":2,"weight":1})",
       "error: missing field `paused`"},
      {R"({"id":"$A","paused":true,"source":{"path":"/w","kind":"folder","node_id":"$B"},)"
       R"("runner":{"node_id":"$B"},"delivery":{"kind":"pull_request"},"autonomy":"auto",)"
       R"("auto_approve_plan_tier":"t1","auto_merge_tier":"t0","created_at":"$T",)"
       R"("wip_limit":2,"weight":1})",
       "error: missing field `name`"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"paused":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({$PROJECT,"wip_limit":4294967296,"weight":1})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({$PROJECT,"wip_limit":-1,"weight":1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({$PROJECT,"wip_limit":2.0,"weight":1})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"runner":null})",
       "error: invalid type: null, expected struct FactoryRunner"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"dry_run":null})", "$PROJECTOUT"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"dry_run":[true,"tail"]})",
       "error: invalid length 2, expected struct FactoryDryRun with 3 elements"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"autonomy":{"full_auto":null},"auto_merge_tier":"T1"})",
       "error: unknown variant `T1`, expected one of `t0`, `t1`, `t2`, `t3`"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"autonomy":"Auto"})",
       "error: unknown variant `Auto`, expected one of `manual`, `auto`, `full_auto`"},
      {R"("p")", R"(error: invalid type: string "p", expected struct FactoryProject)"},
      // Defaulted and optional fields are passed over up to "auto_approve_plan_tier" at 11.
      {R"(["$A","p",{"kind":"forge","account_id":"$B","repo":"o/r"},["$B"],)"
       R"(["local_branch","main"],"manual",1,1,false])",
       "error: invalid length 11, expected struct FactoryProject with 22 elements"},
  };
  expect_value_cases("FactoryProject", kMarks, projects);
  // The max of a u32 is kept; a runner and a dry run in array form read as their objects.
  const MessageCase limits[] = {
      {R"({$PROJECT,"wip_limit":4294967295,"weight":1,"runner":["$B",null,"ops"],)"
       R"("dry_run":[true,"tail","$T"],"lite":true})",
       R"({"id":"$A","name":"p","source":{"kind":"folder","node_id":"$B","path":"/w","subdir":null},)"
       R"("runner":{"node_id":"$B","run_as_user":null,"ops_user":"ops"},)"
       R"("delivery":{"kind":"pull_request"},"autonomy":"auto","wip_limit":4294967295,"weight":1,)"
       R"("paused":false,"factory_toml":null,"risk_toml":null,"auto_approve_plan_tier":"t1",)"
       R"("auto_merge_tier":"t0","own_user_ack":false,"korvel_project_id":null,)"
       R"("session_node_id":null,"dry_run":{"ok":true,"tail":"tail","at":"$T"},"lite":true,)"
       R"("shared_from":null,"removed":false,"created_at":"$T","updated_at":"$T"})"},
  };
  expect_value_cases("FactoryProject", kMarks, limits);
}

TEST(FactoryValueRoad, BoardAndHoldoutArguments) {
  const MessageCase boards[] = {
      {R"({$BOARD,"link":["$B","o/r"]})",
       R"({"id":"$A","project_id":"$B","name":"b","link":{"account_id":"$B","repo":"o/r",)"
       R"("auto_import":false,"label":null},"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"({$BOARD,"link":["$B"]})",
       "error: invalid length 1, expected struct FactoryIssueLink with 4 elements"},
      {R"({$BOARD,"link":{"repo":"o/r"}})", "error: missing field `account_id`"},
      {R"({$BOARD,"link":5})",
       "error: invalid type: integer `5`, expected struct FactoryIssueLink"},
      // "link" and "removed" are passed over; "created_at" at 5 is required.
      {R"(["$A","$B","b"])",
       "error: invalid length 5, expected struct FactoryProjectBoard with 7 elements"},
  };
  expect_value_cases("FactoryProjectBoard", kMarks, boards);
  const MessageCase holdouts[] = {
      {R"(["$A","$B","n","s","$T"])",
       R"({"id":"$A","project_id":"$B","name":"n","script":"s","updated_at":"$T"})"},
      {R"(["$A","$B","n","s"])",
       "error: invalid length 4, expected struct FactoryHoldout with 5 elements"},
      {R"(["$A","$B","n","s","$T",1])",
       "error: invalid length 6, expected fewer elements in array"},
      {"{}", "error: missing field `id`"},
      {"true", "error: invalid type: boolean `true`, expected struct FactoryHoldout"},
  };
  expect_value_cases("FactoryHoldout", kMarks, holdouts);
}

TEST(FactoryValueRoad, CardParts) {
  const TypedCase parts[] = {
      {"FactoryStepScript", R"({"script":"s"})", "error: missing field `sha256`"},
      {"FactoryStepScript", R"(["s","d"])", R"({"script":"s","sha256":"d"})"},
      {"FactoryCheckItem", R"({"id":"$A","text":"x","by":{"kind":"owner"},"updated_at":"$T"})",
       R"({"id":"$A","text":"x","done":false,"by":{"kind":"owner"},"updated_at":"$T"})"},
      {"FactoryCheckItem", R"({"id":"$A","text":"x","updated_at":"$T"})",
       "error: missing field `by`"},
      // "done" takes its default; "by" at 3 is the first required field missing.
      {"FactoryCheckItem", R"(["$A","x"])",
       "error: invalid length 3, expected struct FactoryCheckItem with 5 elements"},
      {"FactoryAcceptanceCheck", R"({"id":"$A","text":"x","verify":null})",
       R"({"id":"$A","text":"x","verify":null})"},
      {"FactoryAcceptanceCheck", R"(["$A","x"])", R"({"id":"$A","text":"x","verify":null})"},
      {"FactoryAcceptanceCheck", R"({"id":"nope","text":"x"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {"FactoryAcceptanceCheck", R"({"id":5,"text":"x"})",
       "error: invalid type: integer `5`, expected a formatted UUID string"},
      {"FactoryProjectProposal", R"({"repo":"o/r"})",
       R"({"repo":"o/r","description":null,"cards":[],"move_cards":[]})"},
      {"FactoryProjectProposal", R"({"description":"d"})", "error: missing field `repo`"},
      {"FactoryProjectProposal", R"({"repo":"o/r","move_cards":null})",
       "error: invalid type: null, expected a sequence"},
      {"FactoryProjectProposal", R"({"repo":"o/r","cards":[["a"],{"title":"b","depends_on":[0]}]})",
       R"({"repo":"o/r","description":null,"cards":[{"title":"a","body":"","depends_on":[]},)"
       R"({"title":"b","body":"","depends_on":[0]}],"move_cards":[]})"},
      {"FactoryProjectProposal", R"({"repo":"o/r","cards":[null]})",
       "error: invalid type: null, expected struct FactoryProposedCard"},
      {"FactoryProposedCard", R"({"title":"t","body":null})",
       "error: invalid type: null, expected a string"},
      {"FactoryProposedCard", "[]",
       "error: invalid length 0, expected struct FactoryProposedCard with 3 elements"},
      // Positions are unsigned 64-bit integers.
      {"FactoryProposedCard", R"({"title":"t","depends_on":[18446744073709551615]})",
       R"({"title":"t","body":"","depends_on":[18446744073709551615]})"},
      {"FactoryProposedCard", R"({"title":"t","depends_on":[-1]})",
       "error: invalid value: integer `-1`, expected u64"},
      {"FactoryProposedCard", R"({"title":"t","depends_on":[1.5]})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {"FactoryProposedCard", R"({"title":"t","depends_on":["1"]})",
       R"(error: invalid type: string "1", expected u64)"},
  };
  expect_typed_value_cases(kMarks, parts);
  // Inside a card: each list element is an object or an array, never null.
  const MessageCase cards[] = {
      {R"({$CARD,"step_script":null,"proposal":null})", "$HEAD$TAIL"},
      {R"({$CARD,"checklist":[null]})",
       "error: invalid type: null, expected struct FactoryCheckItem"},
      {R"({$CARD,"checklist":[["$A","x",true,{"kind":"chat","chat_id":"$B"},"$T"]],)"
       R"("acceptance":[["$A","x"],{"id":"$B","text":"y","verify":"v"}]})",
       R"({"id":"$A","project_id":"$A","board_id":"$B","title":"t","body":"b","column":"ready",)"
       R"("rank":"m","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
       R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,"hold":null,)"
       R"("note":null,"proposal":null,"checklist":[{"id":"$A","text":"x","done":true,)"
       R"("by":{"kind":"agent","agent_id":"$B"},"updated_at":"$T"}],"acceptance":[{"id":"$A",)"
       R"("text":"x","verify":null},{"id":"$B","text":"y","verify":"v"}],"tier":null,)"
       R"("summary":null,$TAIL)"},
      {R"({$CARD,"proposal":{"repo":"o/r","cards":[{"title":"a","depends_on":[-1]}]}})",
       "error: invalid value: integer `-1`, expected u64"},
  };
  expect_value_cases("FactoryCard", kMarks, cards);
}

TEST(FactoryValueRoad, OwnerActionOnAnItem) {
  const MessageCase actions[] = {
      {R"("merge")", R"("merge")"},
      {R"({"merge":null})", R"("merge")"},
      {R"("push_again")", R"("push_again")"},
      {R"({"merge":true})", "error: invalid type: boolean `true`, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"merge":null,"deploy":null})",
       "error: invalid value: map, expected map with a single key"},
      {R"("Merge")",
       "error: unknown variant `Merge`, expected one of `retry`, `allow_larger`, `abandon`, "
       "`address_review`, `take_over`, `approve_plan`, `merge`, `audit_clean`, "
       "`audit_finding`, `deploy`, `approve_workflows`, `push_again`"},
      // The key is matched before its value is looked at.
      {R"({"nope":1})",
       "error: unknown variant `nope`, expected one of `retry`, `allow_larger`, `abandon`, "
       "`address_review`, `take_over`, `approve_plan`, `merge`, `audit_clean`, "
       "`audit_finding`, `deploy`, `approve_workflows`, `push_again`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map"},
  };
  expect_value_cases("FactoryAction", actions);
}

}  // namespace
}  // namespace korvel::testing
