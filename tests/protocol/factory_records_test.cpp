// The records of the software factory: users and their agent programs, agent choices, runners
// and defaults; defaults that only an absent key takes, nulls that read as none, and array forms
// whose defaulted fields are passed over up to the next required one.
#include "protocol/factory_records.h"
#include "tests/protocol/factory_marks.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B" ids; "$T" a time. "$CARD" the keys that a card requires but its column and rank;
// "$HEAD" and "$TAIL" a smallest card written again, before and after its stage map. "$ENTRY" the
// keys of a history entry but its author. "$PROJECT" the keys that a project requires but its
// limit and weight, and "$PROJECTOUT" that project written again with a limit of 2 and weight 1.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$CARD", R"("id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b",)"
              R"("author":{"kind":"owner"},"created_at":"$T","updated_at":"$T")"},
    {"$HEAD",
     R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
     R"("rank":"a0","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
     R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,"hold":null,)"
     R"("note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":null,"summary":null,)"},
    {"$TAIL", R"("removed":false,"created_at":"$T","updated_at":"$T"})"},
    {"$ENTRY", R"("id":"$A","card_id":"$A","project_id":"$B","kind":"moved","at":"$T")"},
    {"$PROJECTOUT", kFactoryProjectOut},
    {"$PROJECT", kFactoryProjectKeys},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// An absent account is left out of the written user, while openrouter_key is written even when
// nothing set it. So {"name":"ann","clis":[]} comes back with openrouter_key false and no codex or
// claude key.
TEST(FactoryRecords, UsersListTheirAccountsAndPrograms) {
  // The length in a too-short error is the index of the first required field that found no
  // element, not the count of elements given. ["ann"] has one element; the three accounts at 1 to
  // 3 and openrouter_key at 4 may be absent, so reading stops at clis, index 5, and reports 5,
  // just as the five-element array does. An array that is too long reports its real count, 7, with
  // the other wording "expected 6 elements in sequence".
  const MessageCase users[] = {
      {R"({"name":"ann","clis":[]})", R"({"name":"ann","openrouter_key":false,"clis":[]})"},
      {R"({"clis":[],"codex":{"label":"me@x"},"claude":null,"name":"ann","x":[1]})",
       R"({"name":"ann","codex":{"label":"me@x"},"openrouter_key":false,"clis":[]})"},
      {R"(["ann",{"label":"l","detail":"d"},null,null,true,[["codex",true,"1.2"],{"provider":"opencode","installed":false}]])",
       R"({"name":"ann","claude":{"label":"l","detail":"d"},"openrouter_key":true,"clis":[)"
       R"({"provider":"codex","installed":true,"version":"1.2"},{"provider":"opencode","installed":false}]})"},
      {R"(["ann",null,null,null,false])",
       "error: invalid length 5, expected struct FactoryUser with 6 elements"},
      {R"(["ann"])", "error: invalid length 5, expected struct FactoryUser with 6 elements"},
      {"[]", "error: invalid length 0, expected struct FactoryUser with 6 elements"},
      {R"(["ann",null,null,null,false,[],1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"name":"ann"})", "error: missing field `clis`"},
      {R"({"clis":[]})", "error: missing field `name`"},
      {R"({"name":"ann","clis":[],"openrouter_key":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"ann","clis":[],"openrouter_key":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"name":"ann","clis":[],"codex":{"detail":"d"}})", "error: missing field `label`"},
      {R"({"name":"ann","clis":[{"provider":"gemini","installed":true}]})",
       "error: unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"name":"ann","clis":[{"provider":"codex","installed":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"ann","name":"bo","clis":[]})", "error: duplicate field `name`"},
      {R"("ann")", R"(error: invalid type: string "ann", expected struct FactoryUser)"},
  };
  // Each case pairs an input with either the text written back after reading it or an "error: "
  // line. The texts are exact, so a change to key order, to which empty fields are written or to
  // the wording of an error shows up here. kMarks goes along because both sides may hold marks.
  expect_type_cases("FactoryUser", kMarks, users);
  // installed has no default, so ["claude"] stops at index 1, but version may be absent or null
  // and is then not written. Both accepted forms therefore come back as the same object.
  const MessageCase clis[] = {
      {R"({"provider":"claude","installed":true})", R"({"provider":"claude","installed":true})"},
      {R"(["claude",true,null])", R"({"provider":"claude","installed":true})"},
      {R"(["claude"])", "error: invalid length 1, expected struct FactoryUserCli with 3 elements"},
      {R"({"installed":true})", "error: missing field `provider`"},
  };
  // The program record is also read on its own, apart from the clis list of a user, so its array
  // length errors are pinned without an enclosing record.
  expect_type_cases("FactoryUserCli", kMarks, clis);
}

// Two small records whose one required field comes first, so an array of a single element is
// complete for both. They differ in how an absent field is written: a choice drops model, while a
// runner writes run_as_user as null and drops only ops_user.
TEST(FactoryRecords, AgentChoicesAndRunners) {
  // A provider may come as a plain string or as a map with one key and a null value:
  // {"openrouter":null} reads as openrouter and is written as the plain string. The input gives
  // model first, yet provider is written first, since the written order does not follow the input.
  const MessageCase choices[] = {
      {R"(["codex"])", R"({"provider":"codex"})"},
      {R"({"model":"m","provider":{"openrouter":null}})",
       R"({"provider":"openrouter","model":"m"})"},
      {R"({"model":"m"})", "error: missing field `provider`"},
      {"[]", "error: invalid length 0, expected struct FactoryAgentChoice with 2 elements"},
      {R"(["codex","m",1])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  // With provider at index 0, the empty array reports length 0. Three elements for two fields fall
  // under the too-long wording instead.
  expect_type_cases("FactoryAgentChoice", kMarks, choices);
  // The node id must parse as a UUID, and the parser's own message is passed on: "n1" fails at its
  // first character, position 0. The second case gives the keys out of order and shows where
  // ops_user is written when it is present.
  const MessageCase runners[] = {
      {R"(["$A"])", R"({"node_id":"$A","run_as_user":null})"},
      {R"({"ops_user":"deploy","node_id":"$A","run_as_user":"ann"})",
       R"({"node_id":"$A","run_as_user":"ann","ops_user":"deploy"})"},
      {R"({"run_as_user":"ann"})", "error: missing field `node_id`"},
      {R"({"node_id":"n1"})", "error: UUID parsing failed: invalid character: found `n` at 0"},
  };
  // A runner is also nested in a project, where ["$B"] is used as the short form. A new required
  // field here would break those project cases too.
  expect_type_cases("FactoryRunner", kMarks, runners);
}

// The array order is id, factory_toml, removed, created_at, updated_at. The two fields in the
// middle may be absent, so an object with the id and both times is the smallest one that reads.
TEST(FactoryRecords, DefaultsNeedTheirIdAndTimes) {
  // ["$A","x = 1"] has two elements but reports length 3: removed at index 2 takes its default and
  // created_at at index 3 is the first field that cannot. For removed, absent means false, but
  // null is an error, as is the string "true"; factory_toml in the same record takes null as none.
  const MessageCase defaults[] = {
      {R"({"id":"$A","created_at":"$T","updated_at":"$T"})",
       R"({"id":"$A","factory_toml":null,"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","x = 1",true,"$T","$T"])",
       R"({"id":"$A","factory_toml":"x = 1","removed":true,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","x = 1"])",
       "error: invalid length 3, expected struct FactoryDefaults with 5 elements"},
      {R"(["$A",null,false,"$T","$T",1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"({"id":"$A"})", "error: missing field `created_at`"},
      {R"({"id":"$A","created_at":"$T","updated_at":"$T","removed":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"id":"$A","created_at":"$T","updated_at":"$T","removed":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
  };
  // An absent factory_toml is written as null and an absent removed as false, so the written form
  // has all five keys whatever the input left out.
  expect_type_cases("FactoryDefaults", kMarks, defaults);
}

// An entry has twelve fields, from id to at. When they are none, column and run_id are still
// written as null, but check_id, passed and person are left out, so a reader of the written form
// must expect both styles in one record.
TEST(FactoryRecords, JournalEntriesSayWhoDidWhat) {
  // The tag chat is read as agent, and its chat_id as agent_id; only the newer names are written.
  // Both key names fill one field, so giving both is a duplicate of agent_id. Keys that the chosen
  // kind does not use are passed over, such as login for an owner. The last case has no author
  // either, but the bad kind "move" is met while reading, before missing fields are looked for, so
  // that is the error reported.
  const MessageCase entries[] = {
      {R"({$ENTRY,"author":{"kind":"factory"}})",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"moved","author":{"kind":"factory"},)"
       R"("text":"","column":null,"run_id":null,"at":"$T"})"},
      // The older agent tag in the array form; the check and its result, the person.
      {R"(["$A","$A","$B","moved",["chat","$A"],"x","done","$A","$B",true,{"device":"d"},"$T"])",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"moved",)"
       R"("author":{"kind":"agent","agent_id":"$A"},"text":"x","column":"done","run_id":"$A",)"
       R"("check_id":"$B","passed":true,"person":{"device":"d","team_shared":false},"at":"$T"})"},
      {R"({$ENTRY,"author":{"chat_id":"$B","kind":"chat"},"column":null,"passed":null})",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"moved",)"
       R"("author":{"kind":"agent","agent_id":"$B"},"text":"","column":null,"run_id":null,"at":"$T"})"},
      {R"({$ENTRY,"author":{"kind":"owner","login":"me","item_id":1}})",
       R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"moved","author":{"kind":"owner"},)"
       R"("text":"","column":null,"run_id":null,"at":"$T"})"},
      {R"(["$A","$A","$B","moved",{"kind":"factory"}])",
       "error: invalid length 11, expected struct FactoryCardEntry with 12 elements"},
      {R"(["$A","$A","$B","moved",{"kind":"factory"},"",null,null,null,null,null,"$T",1])",
       "error: invalid length 13, expected 12 elements in sequence"},
      {R"({$ENTRY})", "error: missing field `author`"},
      {R"({$ENTRY,"author":{"login":"me"}})", "error: missing field `kind`"},
      {R"({$ENTRY,"author":{"kind":"bot"}})",
       "error: unknown variant `bot`, expected one of `owner`, `factory`, `run`, `session`, "
       "`agent`, `chat`, `github`"},
      {R"({$ENTRY,"author":{"kind":"agent","agent_id":"$A","chat_id":"$A"}})",
       "error: duplicate field `agent_id`"},
      {R"({$ENTRY,"author":{"kind":"factory"},"text":null})",
       "error: invalid type: null, expected a string"},
      {R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"move","at":"$T"})",
       "error: unknown variant `move`, expected one of `comment`, `created`, `moved`, `taken`, "
       "`released`, `run_started`, `plan`, `reply`, `check_failed`, `ci_failed`, `decision`, "
       "`answer`, `review`, `pull_request`, `waiting_owner`, `merged`, `failed`, `abandoned`, "
       "`checklist`, `finding`, `handoff`, `files`, `verified`, `step_approved`, `step_result`"},
  };
  // Five elements, up to the author, report length 11: text, column, run_id, check_id, passed and
  // person, at 5 to 10, may all be absent, and at has index 11. A new field placed before at would
  // shift that number and the expected count of 12.
  expect_type_cases("FactoryCardEntry", kMarks, entries);
}

// Only repo is required, so ["o/r"] is a whole proposal. The rest is filled in and written out:
// description as null, cards and move_cards as empty lists.
TEST(FactoryRecords, ProjectProposalsCarryTheirFirstCards) {
  // An absent list reads as empty but a null one is refused, while description may be null. One
  // cards list may mix the two forms: {"title":"a"} and ["b","x",[0,2]] stand side by side, and
  // both are written as objects with all three keys. A card without a title fails the whole
  // proposal with the card's own error.
  const MessageCase proposals[] = {
      {R"(["o/r"])", R"({"repo":"o/r","description":null,"cards":[],"move_cards":[]})"},
      {R"({"repo":"o/r","cards":[]})",
       R"({"repo":"o/r","description":null,"cards":[],"move_cards":[]})"},
      {R"({"move_cards":["$A"],"cards":[{"title":"a"},["b","x",[0,2]]],"description":"d","repo":"o/r"})",
       R"({"repo":"o/r","description":"d","cards":[{"title":"a","body":"","depends_on":[]},)"
       R"({"title":"b","body":"x","depends_on":[0,2]}],"move_cards":["$A"]})"},
      {"[]", "error: invalid length 0, expected struct FactoryProjectProposal with 4 elements"},
      {R"({"repo":"o/r","cards":null})", "error: invalid type: null, expected a sequence"},
      {R"({"repo":"o/r","move_cards":null})", "error: invalid type: null, expected a sequence"},
      {R"({"repo":"o/r","cards":[{"body":"x"}]})", "error: missing field `title`"},
      {R"({"cards":[]})", "error: missing field `repo`"},
  };
  // The expected output gives repo, description, cards, move_cards whatever the order of the
  // input; the third case gives them exactly backwards to show it.
  expect_type_cases("FactoryProjectProposal", kMarks, proposals);
  // The entries of depends_on are unsigned 64-bit numbers: 18446744073709551615, the largest, must
  // come back digit for digit, which a detour through a double would not allow. The two refusals
  // differ: -1 is an integer out of range, so it is an invalid value, while 0.5 is not an integer,
  // so it is an invalid type.
  const MessageCase cards[] = {
      {R"({"title":"a","depends_on":[18446744073709551615]})",
       R"({"title":"a","body":"","depends_on":[18446744073709551615]})"},
      {R"({"title":"a","depends_on":[-1]})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"title":"a","depends_on":[0.5]})",
       "error: invalid type: floating point `0.5`, expected u64"},
      {R"({"title":"a","body":null})", "error: invalid type: null, expected a string"},
      {R"(["a","b",[],1])", "error: invalid length 4, expected 3 elements in sequence"},
  };
  // body falls back to an empty string, not to none, which is why null is refused for it although
  // an absent key is fine.
  expect_type_cases("FactoryProposedCard", kMarks, cards);
}

// Very different inputs must all come back as the same smallest card: keys in another order,
// explicit nulls, or the full array. Any default that changes has to change in $HEAD and $TAIL as
// well, since these hold the filled-in values.
TEST(FactoryRecords, CardsFillWhatTheyLeaveOut) {
  // The unknown key x stands twice in the second case and is not a duplicate, because only known
  // fields are tracked. The array case spells out all 32 positions; its {} at index 26 is the
  // stage map, which is not written when empty. The extremes read as well: an empty rank, and
  // 4294967295, the largest unsigned 32-bit number, for runs. An actor given as {} still counts as
  // present and is written with team_shared false.
  const MessageCase cases[] = {
      {R"({$CARD,"column":"ready","rank":"a0"})", "$HEAD$TAIL"},
      {R"({"column":{"ready":null},"rank":"a0","hold":null,"tier":null,"source":null,"x":{"y":[1]},$CARD,"x":2})",
       "$HEAD$TAIL"},
      {R"(["$A","$B","$B","t","b","ready","a0",[],null,null,null,[],{"kind":"owner"},null,0,)"
       R"(null,null,null,null,[],[],null,null,null,null,null,{},null,null,false,"$T","$T"])",
       "$HEAD$TAIL"},
      // A later repeated stage wins; the map is written in key order.
      {R"({$CARD,"column":"ready","rank":"a0","stages":{"b":"on","a":"auto","b":"off"}})",
       R"($HEAD"stages":{"a":"auto","b":"off"},$TAIL)"},
      {R"({$CARD,"column":"ready","rank":"","runs":4294967295,"tier":"t2","removed":true})",
       R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
       R"("rank":"","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
       R"("author":{"kind":"owner"},"run_id":null,"runs":4294967295,"claimed_by":null,"hold":null,)"
       R"("note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":"t2","summary":null,)"
       R"("removed":true,"created_at":"$T","updated_at":"$T"})"},
      // The written form leaves out the actors, the run-as user, the agent and the step script
      // when the card has none.
      {R"({$CARD,"column":"ready","rank":"a0","created_by":{"user":"u"},"run_as_user":"r",)"
       R"("agent":["codex"],"step_script":{"script":"s","sha256":"h"},"changed_by":{}})",
       R"($HEAD"created_by":{"user":"u","team_shared":false},"run_as_user":"r",)"
       R"("agent":{"provider":"codex"},"step_script":{"script":"s","sha256":"h"},)"
       R"("changed_by":{"team_shared":false},$TAIL)"},
  };
  // The optional keys between summary and removed have a fixed place: created_by, run_as_user,
  // agent, stages, step_script, changed_by. That is why the expected texts are split into $HEAD
  // and $TAIL with room between them.
  expect_type_cases("FactoryCard", kMarks, cases);
}

// Errors come in two stages. While the keys are read, the first bad value or repeated key ends the
// reading; only after the last key are missing fields looked for, in the record's own field order.
// So {} names id, and a card with just its three ids names title, although body and more are
// missing too.
TEST(FactoryRecords, CardsRefuseWhatTheyCannotHold) {
  // Array lengths follow the first required index: seven elements end at rank and report 12, the
  // author, since labels to depends_on at 7 to 11 have defaults. Thirteen elements report 30,
  // created_at, as all from 13 to 29 may be absent. Key names are matched by case, so Title is an
  // unknown key and title is still missing. A null note counts as seen, so a second note is a
  // duplicate. The doubled author comes from $CARD, which already holds one.
  const MessageCase cases[] = {
      {"{}", "error: missing field `id`"},
      {R"({"id":"$A","project_id":"$B","board_id":"$B"})", "error: missing field `title`"},
      {R"({$CARD,"rank":"a0"})", "error: missing field `column`"},
      {R"({"Title":"t","id":"$A","project_id":"$B","board_id":"$B"})",
       "error: missing field `title`"},
      {R"({"id":"$A","id":"$A"})", "error: duplicate field `id`"},
      // The first problem met wins, before any missing field is looked for.
      {R"({"runs":-1,"id":"$A","id":"$A"})", "error: invalid value: integer `-1`, expected u32"},
      {R"({$CARD,"column":"ready","rank":"a0","note":null,"note":"n"})",
       "error: duplicate field `note`"},
      {R"(["$A","$B","$B","t","b","ready","a0"])",
       "error: invalid length 12, expected struct FactoryCard with 32 elements"},
      {R"(["$A","$B","$B","t","b","ready","a0",[],null,null,null,[],{"kind":"owner"}])",
       "error: invalid length 30, expected struct FactoryCard with 32 elements"},
      {R"(["$A","$B","$B","t","b","ready","a0",[],null,null,null,[],{"kind":"owner"},null,0,)"
       R"(null,null,null,null,[],[],null,null,null,null,null,{},null,null,false,"$T"])",
       "error: invalid length 31, expected struct FactoryCard with 32 elements"},
      {R"(["$A","$B","$B","t","b","ready","a0",[],null,null,null,[],{"kind":"owner"},null,0,)"
       R"(null,null,null,null,[],[],null,null,null,null,null,{},null,null,false,"$T","$T",1])",
       "error: invalid length 33, expected 32 elements in sequence"},
      {R"({$CARD,"column":"ready","rank":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({$CARD,"column":null,"rank":"a0"})", "error: invalid type: null, expected string or map"},
      {R"({$CARD,"column":"In_progress","rank":"a0"})",
       "error: unknown variant `In_progress`, expected one of `backlog`, `ready`, `in_progress`, "
       "`review`, `done`, `blocked`"},
      {R"({$CARD,"column":"ready","rank":"a0","runs":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({$CARD,"column":"ready","rank":"a0","runs":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({$CARD,"column":"ready","rank":"a0","runs":2.0})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({$CARD,"column":"ready","rank":"a0","runs":null})",
       "error: invalid type: null, expected u32"},
      {R"({$CARD,"column":"ready","rank":"a0","removed":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({$CARD,"column":"ready","rank":"a0","removed":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({$CARD,"column":"ready","rank":"a0","labels":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({$CARD,"column":"ready","rank":"a0","depends_on":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({$CARD,"column":"ready","rank":"a0","checklist":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({$CARD,"column":"ready","rank":"a0","stages":null})",
       "error: invalid type: null, expected a map"},
      {R"({$CARD,"column":"ready","rank":"a0","stages":{"plan":true}})",
       "error: invalid type: boolean `true`, expected string or map"},
      {R"({$CARD,"column":"ready","rank":"a0","tier":"t4"})",
       "error: unknown variant `t4`, expected one of `t0`, `t1`, `t2`, `t3`"},
      {R"({$CARD,"column":"ready","rank":"a0","tier":3})",
       "error: invalid type: integer `3`, expected string or map"},
      // A failure inside a nested record or enum fails the card.
      {R"({$CARD,"column":"ready","rank":"a0","hold":{"holder":{"kind":"owner"},"id":"$A"}})",
       "error: missing field `since`"},
      {R"({$CARD,"column":"ready","rank":"a0","author":{"kind":"owner"}})",
       "error: duplicate field `author`"},
      {R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
       R"("rank":"a0","author":{"kind":"boss"}})",
       "error: unknown variant `boss`, expected one of `owner`, `intake`, `planner`, `employee`"},
      {R"({$CARD,"column":"ready","rank":"a0","source":{"kind":"issue","number":"42"}})",
       R"(error: invalid type: string "42", expected u64)"},
      {R"({$CARD,"column":"ready","rank":"a0","checklist":[{"id":"$A","text":"t"}]})",
       "error: missing field `by`"},
  };
  // Whether null passes depends on the field: tier, hold and source take it as none, but column,
  // runs, removed and the lists and map refuse it, even those that have a default when absent.
  expect_type_cases("FactoryCard", kMarks, cases);
}

// The front end hands a whole card over as a parsed JSON value, in which a repeated key keeps its
// later value.
TEST(FactoryRecords, CardsReadFromAJsonValue) {
  // The second case gives column twice and succeeds with the later "ready", because the parsed
  // value no longer holds the first one; the reader of plain text refuses a repeated field. The
  // third case checks that the nested readers behave the same on a value: the chat holder turns
  // into an agent, and a checklist item in array form is accepted.
  const MessageCase cases[] = {
      {R"({$CARD,"column":"ready","rank":"a0"})", "$HEAD$TAIL"},
      {R"({$CARD,"column":"done","column":"ready","rank":"a0","stages":{"b":"on","a":"auto","b":"off"}})",
       R"($HEAD"stages":{"a":"auto","b":"off"},$TAIL)"},
      {R"({$CARD,"column":"ready","rank":"a0","hold":{"holder":{"kind":"chat","chat_id":"$A"},)"
       R"("id":"$B","since":"$T"},"checklist":[["$A","t",true,["agent","$B"],"$T"]]})",
       R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
       R"("rank":"a0","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
       R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,)"
       R"("hold":{"holder":{"kind":"agent","agent_id":"$A"},"id":"$B","since":"$T","issue_claim":null},)"
       R"("note":null,"proposal":null,"checklist":[{"id":"$A","text":"t","done":true,)"
       R"("by":{"kind":"agent","agent_id":"$B"},"updated_at":"$T"}],"acceptance":[],"tier":null,)"
       R"("summary":null,$TAIL)"},
      {R"({$CARD,"rank":"a0"})", "error: missing field `column`"},
      {R"({$CARD,"column":"ready","rank":"a0","removed":null})",
       "error: invalid type: null, expected a boolean"},
  };
  // This goes through read_value_and_write with the C++ type, not through the type name as
  // elsewhere, because it is the way of reading that is under test. The cases cover where the two
  // ways agree and where they part.
  expect_marked(read_value_and_write<proto::FactoryCard>, kMarks, cases);
}

// These four records are nested in a card. Reading them alone shows their own lengths and missing
// fields without the 32 fields of the card around them.
TEST(FactoryRecords, CardHoldsScriptsChecksAndChecklists) {
  // The first three of five fields are required, so a three-element array is complete. issue_claim
  // is written as null when absent, while person is left out. The older chat tag is written as
  // agent, and a chat holder without an id is reported as missing agent_id, the newer name, even
  // though the input said chat.
  const MessageCase holds[] = {
      {R"([{"kind":"session","session_id":"$A"},"$B","$T"])",
       R"({"holder":{"kind":"session","session_id":"$A"},"id":"$B","since":"$T","issue_claim":null})"},
      {R"({"holder":{"chat_id":"$A","kind":"chat"},"id":"$B","since":"$T",)"
       R"("issue_claim":18446744073709551615,"person":{"user":"ann"}})",
       R"({"holder":{"kind":"agent","agent_id":"$A"},"id":"$B","since":"$T",)"
       R"("issue_claim":18446744073709551615,"person":{"user":"ann","team_shared":false}})"},
      {R"([{"kind":"owner"},"$B"])",
       "error: invalid length 2, expected struct FactoryHold with 5 elements"},
      {R"({"holder":{"kind":"owner"},"id":"$B","since":"$T","issue_claim":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"holder":{"kind":"chat"},"id":"$B","since":"$T"})", "error: missing field `agent_id`"},
      {R"({"holder":{"kind":"bot"},"id":"$B","since":"$T"})",
       "error: unknown variant `bot`, expected one of `session`, `agent`, `chat`, `owner`"},
  };
  // The kinds of a holder are a smaller set than those of a journal author: there is no factory,
  // run or github here. The author of a card has yet another set, so the same word kind is checked
  // against a different list in each record.
  expect_type_cases("FactoryHold", kMarks, holds);
  // Both fields are required and nothing is filled in. The sha256 is read as text, and its form is
  // not judged here: "h" is accepted.
  const MessageCase scripts[] = {
      {R"(["s","h"])", R"({"script":"s","sha256":"h"})"},
      {R"({"script":"s"})", "error: missing field `sha256`"},
      {R"(["s","h","x"])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  // The card that carries a step_script in the test of filled-in cards uses the same two keys, so
  // a new required key would have to be added there too.
  expect_type_cases("FactoryStepScript", kMarks, scripts);
  // verify comes last and may be absent, so ["$A","t"] is complete, and the none is written as
  // null. With ["$A"] the missing field is text, at index 1.
  const MessageCase checks[] = {
      {R"(["$A","t"])", R"({"id":"$A","text":"t","verify":null})"},
      {R"({"text":"t","verify":"run it","id":"$A"})",
       R"({"id":"$A","text":"t","verify":"run it"})"},
      {R"(["$A"])",
       "error: invalid length 1, expected struct FactoryAcceptanceCheck with 3 elements"},
      {R"(["$A","t",null,1])", "error: invalid length 4, expected 3 elements in sequence"},
  };
  // The two length errors are easy to mix up: too few elements name the record, "struct
  // FactoryAcceptanceCheck with 3 elements", and too many name only the count, "3 elements in
  // sequence".
  expect_type_cases("FactoryAcceptanceCheck", kMarks, checks);
  // done sits between required fields and defaults to false. So ["$A","t"] and ["$A","t",true]
  // give the same error: with or without done, the first field that cannot be filled is by, at
  // index 3. The item with a null done also lacks by, but the null is met first and is what gets
  // reported.
  const MessageCase items[] = {
      {R"({"id":"$A","text":"t","by":{"kind":"github","login":"me"},"updated_at":"$T"})",
       R"({"id":"$A","text":"t","done":false,"by":{"kind":"github","login":"me"},"updated_at":"$T"})"},
      {R"(["$A","t",true,["run","$B"],"$T"])",
       R"({"id":"$A","text":"t","done":true,"by":{"kind":"run","item_id":"$B"},"updated_at":"$T"})"},
      {R"(["$A","t"])",
       "error: invalid length 3, expected struct FactoryCheckItem with 5 elements"},
      {R"(["$A","t",true])",
       "error: invalid length 3, expected struct FactoryCheckItem with 5 elements"},
      {R"({"id":"$A","text":"t","done":null})", "error: invalid type: null, expected a boolean"},
      {R"({"id":"$A","text":"t","updated_at":"$T"})", "error: missing field `by`"},
  };
  // by uses tags and keys of the journal author: github carries a login and run an item_id. In
  // array form the tag comes first, so ["run","$B"] is written as an object with kind and item_id.
  expect_type_cases("FactoryCheckItem", kMarks, items);
}

// An absent wip_limit is an error and is not filled in, so $PROJECT leaves out both numbers and
// each accepted object has to add them. The values themselves are bounded only by their type:
// 4294967295 and 0 both read.
TEST(FactoryRecords, ProjectsHaveNoDefaultLimitOrWeight) {
  // Nine elements, up to paused, report length 11: the two toml texts at 9 and 10 may be absent,
  // but auto_approve_plan_tier at 11 may not. In a tagged record the tag is not counted:
  // ["folder","$B"] has length 1 of 3. The bad sources are tested in projects that lack most other
  // keys, which is enough since the nested failure comes first. Likewise an empty runner is
  // reported before the empty delivery behind it. A delivery may be an object or an array such as
  // ["pull_request"], but not the bare string.
  const MessageCase cases[] = {
      {R"({$PROJECT,"wip_limit":2,"weight":1})", "$PROJECTOUT"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"factory_toml":null,"dry_run":null,"x":[1]})",
       "$PROJECTOUT"},
      {R"(["$A","p",["forge","$B","o/r"],["$B","ann","ops"],["push_branch","origin","main"],)"
       R"("full_auto",4294967295,0,true,"a = 1",null,"t3","t2",true,"$B","$B",[false,"x","$T"],)"
       R"(true,["$A","home","$B",["u"]],true,"$T","$T"])",
       R"({"id":"$A","name":"p","source":{"kind":"forge","account_id":"$B","repo":"o/r"},)"
       R"("runner":{"node_id":"$B","run_as_user":"ann","ops_user":"ops"},)"
       R"("delivery":{"kind":"push_branch","remote":"origin","target":"main"},"autonomy":"full_auto",)"
       R"("wip_limit":4294967295,"weight":0,"paused":true,"factory_toml":"a = 1","risk_toml":null,)"
       R"("auto_approve_plan_tier":"t3","auto_merge_tier":"t2","own_user_ack":true,)"
       R"("korvel_project_id":"$B","session_node_id":"$B","dry_run":{"ok":false,"tail":"x","at":"$T"},)"
       R"("lite":true,"shared_from":{"share_id":"$A","home_label":"home","gateway_node_id":"$B",)"
       R"("run_as_users":["u"]},"removed":true,"created_at":"$T","updated_at":"$T"})"},
      {R"({$PROJECT,"weight":1})", "error: missing field `wip_limit`"},
      {R"({$PROJECT,"wip_limit":4294967296,"weight":1})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({$PROJECT,"wip_limit":-1,"weight":1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({$PROJECT,"wip_limit":2.0,"weight":1})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"own_user_ack":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"autonomy":"auto"})",
       "error: duplicate field `autonomy`"},
      {R"(["$A","p",["forge","$B","o/r"],["$B"],["pull_request"],"manual",1,1,true])",
       "error: invalid length 11, expected struct FactoryProject with 22 elements"},
      {R"(["$A","p",["forge","$B","o/r"],["$B"],["pull_request"],"manual",1,1,true,null,null,)"
       R"("t0","t0",false,null,null,null,false,null,false,"$T"])",
       "error: invalid length 21, expected struct FactoryProject with 22 elements"},
      {R"(["$A","p",["forge","$B","o/r"],["$B"],["pull_request"],"manual",1,1,true,null,null,)"
       R"("t0","t0",false,null,null,null,false,null,false,"$T","$T",1])",
       "error: invalid length 23, expected 22 elements in sequence"},
      {R"({"id":"$A","name":"p","source":{"path":"/w","node_id":"$B"}})",
       "error: missing field `kind`"},
      {R"({"id":"$A","name":"p","source":{"kind":"svn"}})",
       "error: unknown variant `svn`, expected `forge` or `folder`"},
      {R"({"id":"$A","name":"p","source":{"kind":"forge","account_id":"$B","repo":7}})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"id":"$A","name":"p","source":{"kind":"folder","path":"/w","subdir":"s"}})",
       "error: missing field `node_id`"},
      {R"({"id":"$A","name":"p","source":["folder","$B"]})",
       "error: invalid length 1, expected struct variant FactoryProjectSource::Folder with 3 "
       "elements"},
      {R"({"id":"$A","name":"p","source":["folder","$B","/w",null,1]})",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"id":"$A","name":"p","source":["forge","$B","o/r"],"runner":{},"delivery":{}})",
       "error: missing field `node_id`"},
      {R"({"id":"$A","name":"p","source":["forge","$B","o/r"],"runner":["$B"],)"
       R"("delivery":{"kind":"push_branch","target":"main"}})",
       "error: missing field `remote`"},
      {R"({"id":"$A","name":"p","source":["forge","$B","o/r"],"runner":["$B"],)"
       R"("delivery":"pull_request"})",
       R"(error: invalid type: string "pull_request", expected internally tagged enum FactoryDelivery)"},
      {R"({$PROJECT,"wip_limit":2,"weight":1,"shared_from":{"share_id":"$A","home_label":"h"}})",
       "error: missing field `gateway_node_id`"},
  };
  // $PROJECT already holds an autonomy key, which is why adding one gives a duplicate and not an
  // unknown variant. A case that needs another value for such a key must write the project out in
  // full, as the array cases do.
  expect_type_cases("FactoryProject", kMarks, cases);
  // Here the empty array is reported as a missing kind and not as a length error, because the tag
  // is taken off before the fields are counted. subdir may be absent and is written as null.
  const MessageCase folders[] = {
      {R"(["folder","$B","/w"])", R"({"kind":"folder","node_id":"$B","path":"/w","subdir":null})"},
      {R"(["folder","$B","/w","app"])",
       R"({"kind":"folder","node_id":"$B","path":"/w","subdir":"app"})"},
      {"[]", "error: missing field `kind`"},
  };
  // The source is read alone here for its accepted folder forms; its failures are covered above
  // through the project that holds it.
  expect_type_cases("FactoryProjectSource", kMarks, folders);
}

// A file is tagged by type, not by kind as sources and authors are. The entry around it has a
// separate kind of its own, so the two keys stand at different levels and must not be swapped.
TEST(FactoryRecords, BoardsLinksAndFileEntries) {
  // Three elements report length 5: link at 3 may be absent and removed at 4 defaults to false, so
  // created_at at 5 is the first one missing. The link ["$A","o/r"] is filled up inside the board
  // with auto_import false and a null label. A link without its account fails before the missing
  // times of the board are noticed.
  const MessageCase boards[] = {
      {R"({"id":"$A","project_id":"$B","name":"b","link":null,"created_at":"$T","updated_at":"$T"})",
       R"({"id":"$A","project_id":"$B","name":"b","link":null,"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","$B","b",["$A","o/r"],true,"$T","$T"])",
       R"({"id":"$A","project_id":"$B","name":"b","link":{"account_id":"$A","repo":"o/r",)"
       R"("auto_import":false,"label":null},"removed":true,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$A","$B","b"])",
       "error: invalid length 5, expected struct FactoryProjectBoard with 7 elements"},
      {R"({"id":"$A","project_id":"$B","name":"b","link":{"repo":"o/r"}})",
       "error: missing field `account_id`"},
  };
  // A none link is written as null and not left out, so the written board has all seven keys.
  expect_type_cases("FactoryProjectBoard", kMarks, boards);
  // account_id and repo are required, so ["$A"] stops at index 1. auto_import takes its default
  // only when absent; a null is refused, although label next to it reads null as none.
  const MessageCase links[] = {
      {R"(["$A","o/r",true,"bug"])",
       R"({"account_id":"$A","repo":"o/r","auto_import":true,"label":"bug"})"},
      {R"(["$A"])", "error: invalid length 1, expected struct FactoryIssueLink with 4 elements"},
      {R"({"account_id":"$A","repo":"o/r","auto_import":null})",
       "error: invalid type: null, expected a boolean"},
  };
  // The full array and its written object fix the order of the four fields, which the two-element
  // link in the board cases relies on.
  expect_type_cases("FactoryIssueLink", kMarks, links);
  // The tag need not come first: the project_overlay file gives its type last and is still read by
  // it. Its file value may be a one-key map, {"rules":null}, but two keys are refused as "map with
  // a single key". Three elements report length 4, because bytes at 3 defaults to 0 and save at 4
  // is required. factory_settings has no keys besides its type, so the path given with it is
  // dropped.
  const MessageCase files[] = {
      {R"({"file":{"type":"factory_settings","path":"x"},"kind":"settings","exists":true,"save":"korvel"})",
       R"({"file":{"type":"factory_settings"},"kind":"settings","exists":true,"bytes":0,"save":"korvel"})"},
      {R"([{"file":{"rules":null},"project_id":"$A","type":"project_overlay"},"rules",false,)"
       R"(18446744073709551615,"read_only"])",
       R"({"file":{"type":"project_overlay","project_id":"$A","file":"rules"},"kind":"rules",)"
       R"("exists":false,"bytes":18446744073709551615,"save":"read_only"})"},
      {R"([["company_repo","$A","roster.toml"],"roster",true,12,"commit"])",
       R"({"file":{"type":"company_repo","account_id":"$A","path":"roster.toml"},"kind":"roster",)"
       R"("exists":true,"bytes":12,"save":"commit"})"},
      {R"([{"type":"factory_settings"},"settings",true])",
       "error: invalid length 4, expected struct FactoryFileEntry with 5 elements"},
      {R"({"file":{"type":"local_team"},"kind":"role","exists":true,"save":"branch"})",
       "error: missing field `path`"},
      {R"({"file":{"path":"p"},"kind":"role","exists":true,"save":"branch"})",
       "error: missing field `type`"},
      {R"({"file":{"type":"project_overlay","project_id":"$A","file":"Rules"}})",
       "error: unknown variant `Rules`, expected `rules` or `risk`"},
      {R"({"file":{"type":"project_overlay","project_id":"$A","file":{"rules":null,"risk":null}}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"file":{"type":"factory_settings"},"kind":"others"})",
       "error: unknown variant `others`, expected one of `settings`, `rules`, `risk`, `roster`, "
       "`org_rules`, `role`, `instructions`, `agent`, `other`"},
      {R"({"file":{"type":"factory_settings"},"kind":"other","exists":true,"bytes":null,"save":"korvel"})",
       "error: invalid type: null, expected u64"},
      {R"({"file":{"type":"factory_settings"},"kind":"other","exists":true,"save":"pr"})",
       "error: unknown variant `pr`, expected one of `korvel`, `commit`, `pull_request`, `branch`, "
       "`read_only`"},
  };
  // The wording for an unknown variant depends on how many there are: two are joined by "or", as
  // in rules or risk, and longer lists start with "one of". A third overlay file would therefore
  // change the whole message, not just add a name.
  expect_type_cases("FactoryFileEntry", kMarks, files);
}

// Both records come back with their absent values handled differently: an inspection writes each
// none as null, while a stage leaves out name and auto_rule.
TEST(FactoryRecords, InspectionsAndPipelines) {
  // The two booleans are not alike: has_repo_rules must be given, but dirty falls back to false,
  // so a seven-element array is complete. [["rust"]] reports length 6, since the five texts at 1
  // to 5 may be absent and has_repo_rules at 6 may not. Null is refused for either boolean.
  const MessageCase detected[] = {
      {R"({"stacks":[],"has_repo_rules":false})",
       R"({"stacks":[],"setup":null,"check":null,"test":null,"default_branch":null,"remote_url":null,)"
       R"("has_repo_rules":false,"dirty":false})"},
      {R"([["rust"],"s",null,"t",null,"u",true])",
       R"({"stacks":["rust"],"setup":"s","check":null,"test":"t","default_branch":null,)"
       R"("remote_url":"u","has_repo_rules":true,"dirty":false})"},
      {R"([["rust"]])", "error: invalid length 6, expected struct FactoryDetected with 8 elements"},
      {R"([[],null,null,null,null,null,true,false,1])",
       "error: invalid length 9, expected 8 elements in sequence"},
      {R"({"stacks":[]})", "error: missing field `has_repo_rules`"},
      {R"({"dirty":true})", "error: missing field `stacks`"},
      {R"({"stacks":[],"has_repo_rules":false,"dirty":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"stacks":[],"has_repo_rules":null})", "error: invalid type: null, expected a boolean"},
  };
  // With only dirty given, the error names stacks and not has_repo_rules, because missing fields
  // are looked for in field order.
  expect_type_cases("FactoryDetected", kMarks, detected);
  // One stages list mixes an object with arrays of five and of four elements. The array order is
  // id, name, kind, mode, auto_rule, so a stage without a name must hold its place with null, as
  // ["qa",null,"agent","off"] does. Two and three elements report lengths 2 and 3, as kind and
  // mode are both required.
  const MessageCase pipelines[] = {
      {R"({"project_id":"$A","stages":[]})", R"({"project_id":"$A","stages":[]})"},
      {R"({"project_id":"$A","stages":[{"id":"lint","kind":"command","mode":"auto"},)"
       R"(["plan","Plan","builtin","on","x"],["qa",null,"agent","off"]]})",
       R"({"project_id":"$A","stages":[{"id":"lint","kind":"command","mode":"auto"},)"
       R"({"id":"plan","name":"Plan","kind":"builtin","mode":"on","auto_rule":"x"},)"
       R"({"id":"qa","kind":"agent","mode":"off"}]})"},
      {R"({"project_id":"x","stages":[]})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["$A"])", "error: invalid length 1, expected struct FactoryPipeline with 2 elements"},
      {R"({"project_id":"$A","stages":[{"id":"x","kind":"builtin","mode":"always"}]})",
       "error: unknown variant `always`, expected one of `auto`, `on`, `off`"},
      {R"({"project_id":"$A","stages":[{"id":"x","mode":"on"}]})", "error: missing field `kind`"},
      {R"({"project_id":"$A","stages":[["x","n"]]})",
       "error: invalid length 2, expected struct FactoryStageDef with 5 elements"},
      {R"({"project_id":"$A","stages":[["x","n","agent"]]})",
       "error: invalid length 3, expected struct FactoryStageDef with 5 elements"},
      {R"({"project_id":"$A","stages":[["x","n","agent","off",null,1]]})",
       "error: invalid length 6, expected 5 elements in sequence"},
  };
  // The length in a nested error is that of the stage, not of the pipeline, and only the record's
  // name in the message tells them apart: FactoryPipeline expects 2 elements, FactoryStageDef 5.
  expect_type_cases("FactoryPipeline", kMarks, pipelines);
}

}  // namespace
}  // namespace korvel::testing
