// The software factory's messages: board, overview, users, projects, files, repository rules,
// holdouts and shares; the card workflow and the company requests; and the board and overview
// records with the statistics and node snapshots they hold.
#include <string_view>
#include <utility>

#include "protocol/factory.h"
#include "protocol/json_io.h"
#include "tests/protocol/factory_marks.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B" ids, "$T" a time. "$PROJECTIN" a project, "$PROJECTOUT" that project written
// again. "$CARD" the keys a card needs, "$CARDOUT" that card written again. "$SHARE" the keys a
// share needs, "$SHAREOUT" that share written again. "$HOLDOUT" a holdout. "$STATS" the seven
// counts that statistics need and "$STATSOUT" those statistics written again. "$SNAP" a node
// snapshot with nothing in it. "$ENTRY" a journal entry and "$ENTRYOUT" that entry written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$PROJECTIN", R"({$PROJECT,"wip_limit":2,"weight":1})"},
    {"$PROJECTOUT", kFactoryProjectOut},
    {"$PROJECT", kFactoryProjectKeys},
    {"$CARDOUT",
     R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
     R"("rank":"a0","labels":[],"recipe":null,"source":null,"parent_id":null,"depends_on":[],)"
     R"("author":{"kind":"owner"},"run_id":null,"runs":0,"claimed_by":null,"hold":null,)"
     R"("note":null,"proposal":null,"checklist":[],"acceptance":[],"tier":null,"summary":null,)"
     R"("removed":false,"created_at":"$T","updated_at":"$T"})"},
    {"$CARD",
     R"({"id":"$A","project_id":"$B","board_id":"$B","title":"t","body":"b","column":"ready",)"
     R"("rank":"a0","author":{"kind":"owner"},"created_at":"$T","updated_at":"$T"})"},
    {"$SHAREOUT",
     R"({"id":"$A","role":"home","name":"n","home":{"label":"l","node_id":"$B","identity":"i",)"
     R"("addresses":[],"tunnel_endpoint_id":null,"relay_url":null},"guest":null,)"
     R"("account_ids":[],"project_ids":[],"partner_users":[],"created_at":"$T",)"
     R"("invite_expires_at":null,"accepted_at":null,"revoked_at":null,"connected":false,)"
     R"("last_error":null,"updated_at":"$T"})"},
    {"$SHARE",
     R"({"id":"$A","role":"home","name":"n","home":{"label":"l","node_id":"$B","identity":"i"},)"
     R"("created_at":"$T","updated_at":"$T"})"},
    {"$HOLDOUT", R"({"id":"$A","project_id":"$B","name":"h","script":"s","updated_at":"$T"})"},
    {"$STATSOUT",
     R"({$STATS,"merged_by_tier":[0,0,0,0],"audit_pending":0,"audit_clean":0,"audit_findings":0,)"
     R"("open_pulls":0,"peak_context_sum":0,"peak_context_runs":0,"context_refreshes":0,)"
     R"("context_stops":0,"runaway_stops":0,"done_goals":0,"done_goal_cost_micros":0})"},
    {"$STATS", R"("merged":1,"abandoned":2,"waiting_on_owner":3,"merged_cost_micros":-250000,)"
               R"("merged_ci_fix_attempts":4,"reworked":5,"rework_checked":6)"},
    {"$SNAP",
     R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":2,"companies":[]})"},
    {"$ENTRYOUT",
     R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"comment","author":{"kind":"owner"},)"
     R"("text":"hi","column":null,"run_id":null,"at":"$T"})"},
    {"$ENTRY",
     R"({"id":"$A","card_id":"$A","project_id":"$B","kind":"comment","author":{"kind":"owner"},)"
     R"("text":"hi","at":"$T"})"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// Requests about shares, projects, defaults, files and holdouts are read as client messages and
// written back. The written text has a fixed key order whatever order the input used: in the large
// patch, "request_id" comes before "patch" on input and after it on output. Optional top-level
// values that were not given, such as "prepare", "factory_toml", "text" and "revision", come out
// as null. A change to the order or to a default therefore shows up here as a text difference.
TEST(FactoryMessages, ProjectShareAndFileRequests) {
  // Each entry pairs an input with the exact text expected after reading and writing it. A patch
  // key can be absent, null or set, and for "korvel_project_id" the three must stay apart: {}
  // comes back as {}, an explicit null comes back as null, and "$B" comes back as that id. If an
  // absent key were written as null, a patch of "paused" alone would also carry a value for the
  // project link. Sources differ by kind too: a folder gains "subdir":null, while a forge source
  // gains nothing.
  const MessageCase cases[] = {
      {R"({"type":"get_factory_board"})", R"({"type":"get_factory_board"})"},
      {R"({"type":"list_factory_shares"})", R"({"type":"list_factory_shares"})"},
      {R"({"type":"get_factory_overview"})", R"({"type":"get_factory_overview"})"},
      // No expiry and no node are written as null; empty lists as [].
      {R"({"type":"create_factory_share","name":"n","label":"l","account_ids":[],"project_ids":[],"partner_users":[],"request_id":"q"})",
       R"({"type":"create_factory_share","name":"n","label":"l","account_ids":[],"project_ids":[],"partner_users":[],"expires_secs":null,"node_id":null,"request_id":"q"})"},
      {R"({"type":"create_factory_share","name":"n","label":"l","account_ids":["$A"],"project_ids":["$B"],"partner_users":["bob"],"expires_secs":86400,"node_id":"$B","request_id":"q"})",
       R"({"type":"create_factory_share","name":"n","label":"l","account_ids":["$A"],"project_ids":["$B"],"partner_users":["bob"],"expires_secs":86400,"node_id":"$B","request_id":"q"})"},
      {R"({"type":"accept_factory_share","link":"korvel://factory-share?c=1","label":"l","request_id":"q"})",
       R"({"type":"accept_factory_share","link":"korvel://factory-share?c=1","label":"l","node_id":null,"request_id":"q"})"},
      {R"({"type":"update_factory_share","share_id":"$A","account_ids":[],"project_ids":[],"partner_users":[],"request_id":"q"})",
       R"({"type":"update_factory_share","share_id":"$A","account_ids":[],"project_ids":[],"partner_users":[],"request_id":"q"})"},
      {R"({"type":"install_factory_user_cli","node_id":"$A","user":"ann","provider":"codex","request_id":"q"})",
       R"({"type":"install_factory_user_cli","node_id":"$A","user":"ann","provider":"codex","request_id":"q"})"},
      {R"({"type":"save_factory_project","project":$PROJECTIN,"request_id":"q"})",
       R"({"type":"save_factory_project","project":$PROJECTOUT,"request_id":"q"})"},
      // A patch writes only what it sets, in its own order; the project link three ways.
      {R"({"type":"patch_factory_project","project_id":"$A","patch":{},"request_id":"q"})",
       R"({"type":"patch_factory_project","project_id":"$A","patch":{},"request_id":"q"})"},
      {R"({"type":"patch_factory_project","project_id":"$A","patch":{"paused":false},"request_id":"q"})",
       R"({"type":"patch_factory_project","project_id":"$A","patch":{"paused":false},"request_id":"q"})"},
      {R"({"type":"patch_factory_project","project_id":"$A","patch":{"korvel_project_id":null},"request_id":"q"})",
       R"({"type":"patch_factory_project","project_id":"$A","patch":{"korvel_project_id":null},"request_id":"q"})"},
      {R"({"type":"patch_factory_project","project_id":"$A","request_id":"q","patch":{"korvel_project_id":"$B","delivery":{"kind":"local_branch","target":"main"},"auto_merge_tier":"t2","name":"p","runner_node_id":"$A","risk_toml":"r"}})",
       R"({"type":"patch_factory_project","project_id":"$A","patch":{"name":"p","runner_node_id":"$A","delivery":{"kind":"local_branch","target":"main"},"auto_merge_tier":"t2","risk_toml":"r","korvel_project_id":"$B"},"request_id":"q"})"},
      {R"({"type":"inspect_factory_project","source":{"kind":"forge","account_id":"$A","repo":"o/r"},"request_id":"q"})",
       R"({"type":"inspect_factory_project","source":{"kind":"forge","account_id":"$A","repo":"o/r"},"prepare":null,"request_id":"q"})"},
      {R"({"type":"inspect_factory_project","source":{"kind":"folder","node_id":"$A","path":"/w"},"prepare":{"kind":"create_repo"},"request_id":"q"})",
       R"({"type":"inspect_factory_project","source":{"kind":"folder","node_id":"$A","path":"/w","subdir":null},"prepare":{"kind":"create_repo","description":null},"request_id":"q"})"},
      {R"({"type":"save_factory_defaults","request_id":"q"})",
       R"({"type":"save_factory_defaults","factory_toml":null,"request_id":"q"})"},
      {R"({"type":"list_factory_files","scope":{"type":"folder_team"},"request_id":"q"})",
       R"({"type":"list_factory_files","scope":{"type":"folder_team"},"request_id":"q"})"},
      {R"({"type":"read_factory_file","file":{"type":"project_overlay","project_id":"$A","file":"risk"},"request_id":"q"})",
       R"({"type":"read_factory_file","file":{"type":"project_overlay","project_id":"$A","file":"risk"},"request_id":"q"})"},
      {R"({"type":"save_factory_file","file":{"type":"factory_settings"},"request_id":"q"})",
       R"({"type":"save_factory_file","file":{"type":"factory_settings"},"text":null,"revision":null,"request_id":"q"})"},
      {R"({"type":"save_factory_holdout","holdout":$HOLDOUT})",
       R"({"type":"save_factory_holdout","holdout":$HOLDOUT})"},
      {R"({"type":"delete_factory_holdout","project_id":"$A","id":"$B"})",
       R"({"type":"delete_factory_holdout","project_id":"$A","id":"$B"})"},
  };
  // Marks stand in both columns, so the input and the expected text are expanded from the same
  // table and share the same ids and times. The client variant of the round trip is needed because
  // these are requests; the tables of answers further down go through read_and_write.
  expect_marked(read_and_write_client, kMarks, cases);
}

// A share link and a share credential both let their holder in, so the text made for diagnostics
// must contain neither. The two inputs carry the same word in different places: in the "c"
// parameter of a request's link, and in the "credential" field of an answer. One search for that
// word then serves for both directions.
TEST(FactoryMessages, ShareSecretsNeverShownInDiagnostics) {
  // The first text is a client request and the second a server answer. A further message that
  // carries a secret can be added to this list, as long as its secret contains the word searched
  // for below; with another word the check would pass without testing anything.
  for (
      const char* text :
      {R"({"type":"accept_factory_share","link":"korvel://factory-share?c=sekrit","label":"l","request_id":"q"})",
       R"({"type":"factory_share_joined","ok":true,"credential":"sekrit"})"}) {
    // These two texts hold no marks, so the expansion has nothing to replace here. It lets a text
    // added later use the marks, for instance a joined share with a full $SHARE in it. In kMarks a
    // longer name stands before the shorter one it begins with, as $SHAREOUT before $SHARE, and a
    // mark whose value holds other marks stands before those.
    const std::string message = expand_marks(text, kMarks);
    // The loop does not record which side a text belongs to, so both readers are tried on the same
    // message. The reader for the other side is expected to fail, and that failure is not an error
    // in itself.
    auto request = read_client_message(message);
    auto answer = read_server_message(message);
    // At least one reader must have accepted the text, or the line below would take the value of a
    // failed read. ASSERT_TRUE leaves the whole test on failure, so a first text that cannot be
    // read also keeps the second from being tried. The printed text tells which one it was.
    ASSERT_TRUE(request || answer) << text;
    // The request is preferred, and the answer is used only when there is no request. Together
    // with the assertion above this means that the result taken is one that holds a message.
    const std::string shown = request ? diagnostic_text(*request) : diagnostic_text(*answer);
    // The search covers the whole diagnostic text, so the word is found wherever it appears,
    // whether in a field of its own or inside a link. On failure the complete text is printed,
    // which shows the field that let it through.
    EXPECT_EQ(shown.find("sekrit"), std::string::npos) << shown;
  }
}

// Requests that move, hold, comment on and check cards, act on items, and address a company. Two
// ways of treating an absent value meet here: "note", "column" and "about_project" are written as
// null, while "person" is dropped. When a person is given, its own default is filled in, so
// {"user":"ann"} is written as {"user":"ann","team_shared":false}, and a person known by "device"
// gains the same flag.
TEST(FactoryMessages, CardWorkflowAndCompanyRequests) {
  // $CARD holds just the keys that a card needs and $CARDOUT adds the defaults: empty lists for
  // "labels" or "checklist", 0 for "runs", null for "recipe" or "hold". A new card field with a
  // default has to be added to $CARDOUT, or the first case fails. The issue numbers [12,7] come
  // back in the order given, so they are not sorted, and an empty list stays a list instead of
  // becoming null. An empty "note" in a check result likewise stays "" and does not turn into
  // null.
  const MessageCase cases[] = {
      // Without a person the key is left out, not null.
      {R"({"type":"save_factory_card","card":$CARD,"request_id":"q"})",
       R"({"type":"save_factory_card","card":$CARDOUT,"request_id":"q"})"},
      {R"({"type":"move_factory_card","card_id":"$A","column":"done","rank":"b","person":{"user":"ann"},"request_id":"q"})",
       R"({"type":"move_factory_card","card_id":"$A","column":"done","rank":"b","note":null,"person":{"user":"ann","team_shared":false},"request_id":"q"})"},
      {R"({"type":"release_factory_card","card_id":"$A","request_id":"q"})",
       R"({"type":"release_factory_card","card_id":"$A","column":null,"request_id":"q"})"},
      {R"({"type":"import_factory_issues","board_id":"$A","numbers":[],"request_id":"q"})",
       R"({"type":"import_factory_issues","board_id":"$A","numbers":[],"request_id":"q"})"},
      {R"({"type":"import_factory_issues","board_id":"$A","numbers":[12,7],"request_id":"q"})",
       R"({"type":"import_factory_issues","board_id":"$A","numbers":[12,7],"request_id":"q"})"},
      {R"({"type":"hold_factory_card","card_id":"$A","holder":{"kind":"session","session_id":"$B"},"takeover":false,"request_id":"q"})",
       R"({"type":"hold_factory_card","card_id":"$A","holder":{"kind":"session","session_id":"$B"},"takeover":false,"request_id":"q"})"},
      {R"({"type":"add_factory_card_comment","card_id":"$A","text":"t","by":{"kind":"owner"},"request_id":"q"})",
       R"({"type":"add_factory_card_comment","card_id":"$A","text":"t","by":{"kind":"owner"},"request_id":"q"})"},
      {R"({"type":"set_factory_check_result","card_id":"$A","check_id":"$B","passed":true,"note":"","request_id":"q"})",
       R"({"type":"set_factory_check_result","card_id":"$A","check_id":"$B","passed":true,"note":"","request_id":"q"})"},
      {R"({"type":"edit_factory_checklist","card_id":"$A","op":{"op":"set","id":"$B","done":true},"by":{"kind":"agent","agent_id":"$B"},"request_id":"q"})",
       R"({"type":"edit_factory_checklist","card_id":"$A","op":{"op":"set","id":"$B","done":true},"by":{"kind":"agent","agent_id":"$B"},"request_id":"q"})"},
      {R"({"type":"factory_item_action","project_id":"$A","item_id":"$B","action":"push_again","request_id":"q"})",
       R"({"type":"factory_item_action","project_id":"$A","item_id":"$B","action":"push_again","request_id":"q"})"},
      {R"({"type":"approve_factory_plan","project_id":"$A","item_id":"$B","notes":"go","person":{"device":"d"},"request_id":"q"})",
       R"({"type":"approve_factory_plan","project_id":"$A","item_id":"$B","notes":"go","person":{"device":"d","team_shared":false},"request_id":"q"})"},
      {R"({"type":"get_factory_card_journal","card_id":"$A"})",
       R"({"type":"get_factory_card_journal","card_id":"$A"})"},
      // No project: null between the scope and the addressee.
      {R"({"type":"send_company_message","scope":{"kind":"organization","account_id":"$A"},"to":"lead","text":"hi","request_id":"q"})",
       R"({"type":"send_company_message","scope":{"kind":"organization","account_id":"$A"},"about_project":null,"to":"lead","text":"hi","request_id":"q"})"},
      {R"({"type":"company_owner_action","scope":{"kind":"project","project_id":"$A"},"action":{"type":"wake_now","employee_id":"lead"},"request_id":"q"})",
       R"({"type":"company_owner_action","scope":{"kind":"project","project_id":"$A"},"action":{"type":"wake_now","employee_id":"lead"},"request_id":"q"})"},
      {R"({"type":"company_owner_action","scope":{"kind":"project","project_id":"$A"},"action":{"type":"save_roster","roster":{"channel_hours":24,"employees":[]}},"request_id":"q"})",
       R"({"type":"company_owner_action","scope":{"kind":"project","project_id":"$A"},"action":{"type":"save_roster","roster":{"channel_hours":24,"employees":[]}},"request_id":"q"})"},
  };
  // A request that can be read gives its written text, and one that is refused gives "error: "
  // followed by the reason. Both are plain strings, which is why the check below can compare an
  // error with the same function that this table uses.
  expect_marked(read_and_write_client, kMarks, cases);
  // "done" is a valid column for a card, as the move request above shows, but it is not an action
  // on an item. The message lists the accepted names in a fixed order, so adding, renaming or
  // reordering an action changes this text. Only the input is expanded, because the expected error
  // holds no marks.
  EXPECT_EQ(
      read_and_write_client(expand_marks(
          R"({"type":"factory_item_action","project_id":"$A","item_id":"$B","action":"done","request_id":"q"})",
          kMarks)),
      "error: unknown variant `done`, expected one of `retry`, `allow_larger`, `abandon`, "
      "`address_review`, `take_over`, `approve_plan`, `merge`, `audit_clean`, "
      "`audit_finding`, `deploy`, `approve_workflows`, `push_again`");
}

// Server messages are accepted in two forms: an object with a "type" key, or an array with the
// type first and the fields after it in their written order. Both forms are written back as an
// object. Lengths in the errors leave out the type, so ["factory_board"] has length 0 and
// ["factory_file_text","q"] has length 1.
TEST(FactoryMessages, BoardFilesRulesAndUsers) {
  // An unknown key is skipped, but a known key given twice is an error even when both values are
  // equal. Required lists refuse null: "files":null is a wrong type, while leaving "files" out is
  // a missing field, and the two errors differ. What an array may leave out depends on the
  // message: factory_files can stop after its third field and factory_file_text after its second,
  // but factory_repo_rules needs its nulls spelled out. Defaults also reach into nested records,
  // as "bytes":0 in a listed file and "openrouter_key":false in a user show.
  const MessageCase cases[] = {
      {R"({"type":"factory_board","board":{"projects":[],"boards":[],"cards":[],"nodes":[]}})",
       R"({"type":"factory_board","board":{"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":null}})"},
      {R"({"type":"factory_board"})", "error: missing field `board`"},
      {R"({"type":"factory_board","board":[[],[],[],[],null],"board":[[],[],[],[],null]})",
       "error: duplicate field `board`"},
      {R"(["factory_board"])",
       "error: invalid length 0, expected struct variant ServerMessage::FactoryBoard with 1 "
       "element"},
      // Files: the three optional values default, in both forms; keys of the scope at the top
      // level are not the scope's.
      {R"({"type":"factory_files","request_id":"q","scope":{"type":"company","account_id":"$A"},"files":[],"project_id":"$B","error":null})",
       R"({"type":"factory_files","request_id":"q","scope":{"type":"company","account_id":"$A"},"files":[],"repo":null,"branch":null,"error":null})"},
      {R"(["factory_files","q",{"type":"folder_team"},[{"file":{"type":"local_team","path":"a.md"},"kind":"role","exists":true,"save":"commit"}]])",
       R"({"type":"factory_files","request_id":"q","scope":{"type":"folder_team"},"files":[{"file":{"type":"local_team","path":"a.md"},"kind":"role","exists":true,"bytes":0,"save":"commit"}],"repo":null,"branch":null,"error":null})"},
      {R"(["factory_files","q",{"type":"folder_team"}])",
       "error: invalid length 2, expected struct variant ServerMessage::FactoryFiles with 6 "
       "elements"},
      {R"({"type":"factory_files","request_id":"q","scope":{"type":"folder_team"},"files":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"factory_files","scope":{"type":"folder_team"}})",
       "error: missing field `request_id`"},
      {R"({"type":"factory_files","request_id":"q","scope":{"type":"folder_team"},"repo":"o/r"})",
       "error: missing field `files`"},
      {R"(["factory_file_text","q",{"type":"factory_settings"}])",
       R"({"type":"factory_file_text","request_id":"q","file":{"type":"factory_settings"},"text":null,"revision":null,"error":null})"},
      {R"({"type":"factory_file_text","request_id":"q","file":{"type":"project_repo","project_id":"$A","path":"p"},"text":"x","revision":"r1"})",
       R"({"type":"factory_file_text","request_id":"q","file":{"type":"project_repo","project_id":"$A","path":"p"},"text":"x","revision":"r1","error":null})"},
      {R"(["factory_file_text","q"])",
       "error: invalid length 1, expected struct variant ServerMessage::FactoryFileText with 5 "
       "elements"},
      // Repository rules: the optional values may be missing from the object only.
      {R"({"type":"factory_repo_rules","request_id":"q","project_id":"$A"})",
       R"({"type":"factory_repo_rules","request_id":"q","project_id":"$A","factory_toml":null,"error":null})"},
      {R"(["factory_repo_rules","q","$A",null,null])",
       R"({"type":"factory_repo_rules","request_id":"q","project_id":"$A","factory_toml":null,"error":null})"},
      {R"(["factory_repo_rules","q","$A",null])",
       "error: invalid length 3, expected struct variant ServerMessage::FactoryRepoRules with 4 "
       "elements"},
      {R"({"type":"factory_repo_rules","request_id":"q","project_id":"p1"})",
       "error: UUID parsing failed: invalid character: found `p` at 0"},
      {R"({"type":"factory_users","node_id":"$A","users":[{"name":"ann","clis":[]}]})",
       R"({"type":"factory_users","node_id":"$A","users":[{"name":"ann","openrouter_key":false,"clis":[]}]})"},
      {R"({"type":"factory_users"})", "error: missing field `node_id`"},
      {R"({"type":"factory_users","node_id":"$A"})", "error: missing field `users`"},
      {R"(["factory_users","$A"])",
       "error: invalid length 1, expected struct variant ServerMessage::FactoryUsers with 2 "
       "elements"},
  };
  // The expected errors are compared as whole strings, wording and plural included: "1 element"
  // for the board but "2 elements" for the users. A change in how the reader builds these
  // sentences is therefore seen here as well as a change in what it accepts.
  expect_marked(read_and_write, kMarks, cases);
}

// The length in an error is the position of the first required field that was not there, and this
// need not be the number of values sent. In ["factory_action_result","q",null] two values follow
// the type, yet the error says 5: the absent identifiers at positions 2 to 4 take their defaults,
// and reading stops at "ok", position 5. With "ok" present and no message the error says 6.
TEST(FactoryMessages, ActionResultsAndInspections) {
  // "request_id" is free text, so a value that looks like an id is kept as it is, but the number 7
  // is refused and not turned into text. The flag is just as strict: the string "true" and null
  // both fail. An optional identifier still may not appear twice. For inspections, "message" and
  // "detected" may be left out in the array form too, and a detected project gains null for its
  // unknown commands and false for "dirty".
  const MessageCase cases[] = {
      // The four identifiers default and are written as null before "ok".
      {R"({"type":"factory_action_result","request_id":"q","ok":true,"message":"saved","extra":1})",
       R"({"type":"factory_action_result","request_id":"q","account_id":null,"project_id":null,"card_id":null,"item_id":null,"ok":true,"message":"saved"})"},
      {R"(["factory_action_result","q",null,"$A",null,"$B",false,"no"])",
       R"({"type":"factory_action_result","request_id":"q","account_id":null,"project_id":"$A","card_id":null,"item_id":"$B","ok":false,"message":"no"})"},
      {R"(["factory_action_result"])",
       "error: invalid length 0, expected struct variant ServerMessage::FactoryActionResult with 7 "
       "elements"},
      {R"(["factory_action_result","q",null])",
       "error: invalid length 5, expected struct variant ServerMessage::FactoryActionResult with 7 "
       "elements"},
      {R"(["factory_action_result","q",null,null,null,null,true])",
       "error: invalid length 6, expected struct variant ServerMessage::FactoryActionResult with 7 "
       "elements"},
      {R"({"type":"factory_action_result","ok":true,"message":"m"})",
       "error: missing field `request_id`"},
      {R"({"type":"factory_action_result","request_id":"q","message":"m"})",
       "error: missing field `ok`"},
      {R"({"type":"factory_action_result","request_id":"q","ok":"true","message":"m"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"type":"factory_action_result","request_id":"q","ok":null,"message":"m"})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"factory_action_result","request_id":"q","card_id":"$A","card_id":"$A","ok":true,"message":"m"})",
       "error: duplicate field `card_id`"},
      {R"({"type":"factory_action_result","request_id":7,"ok":true,"message":"m"})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"factory_action_result","request_id":"$A","ok":true,"message":"m"})",
       R"({"type":"factory_action_result","request_id":"$A","account_id":null,"project_id":null,"card_id":null,"item_id":null,"ok":true,"message":"m"})"},
      {R"(["factory_inspection","q",true])",
       R"({"type":"factory_inspection","request_id":"q","ok":true,"message":null,"detected":null})"},
      {R"({"type":"factory_inspection","request_id":"q","ok":true,"detected":{"stacks":["rust"],"has_repo_rules":false}})",
       R"({"type":"factory_inspection","request_id":"q","ok":true,"message":null,"detected":{"stacks":["rust"],"setup":null,"check":null,"test":null,"default_branch":null,"remote_url":null,"has_repo_rules":false,"dirty":false}})"},
      {R"(["factory_inspection","q"])",
       "error: invalid length 1, expected struct variant ServerMessage::FactoryInspection with 4 "
       "elements"},
      {R"({"type":"factory_inspection","ok":false})", "error: missing field `request_id`"},
  };
  // These go through the server round trip, the same one as the board messages, so an accepted
  // array is compared with the object form that is written for it.
  expect_marked(read_and_write, kMarks, cases);
}

// Answers that carry journals, holdouts, repositories, shares and errors. Several wrap a record
// from kMarks, which shows that the defaults of the inner record are filled in on the way: $ENTRY
// gains "column" and "run_id" as null, and $SHARE becomes $SHAREOUT, with its empty lists, its
// null times and "connected":false.
TEST(FactoryMessages, JournalHoldoutsReposSharesAndErrors) {
  // Too few and too many array values give different errors. Too few names the message and its
  // full count; too many gives the length found and the count allowed, as for an entry followed by
  // 1: length 2, expected 1. In ["factory_error","boom"] the text lands on the first identifier,
  // not on the message. The error points at position 1 because "b" is a valid hexadecimal digit
  // and "o" is not. Key names are case sensitive, so "Message" is skipped as unknown and "message"
  // is then reported as absent.
  const MessageCase cases[] = {
      {R"({"type":"factory_card_journal","card_id":"$A","entries":[]})",
       R"({"type":"factory_card_journal","card_id":"$A","entries":[]})"},
      {R"({"type":"factory_card_journal","card_id":"$A","entries":[$ENTRY]})",
       R"({"type":"factory_card_journal","card_id":"$A","entries":[$ENTRYOUT]})"},
      {R"({"type":"factory_card_journal","card_id":"$A"})", "error: missing field `entries`"},
      {R"({"type":"factory_card_journal"})", "error: missing field `card_id`"},
      {R"({"type":"factory_card_journal","card_id":"$A","entries":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"(["factory_card_entry_added",$ENTRY])",
       R"({"type":"factory_card_entry_added","entry":$ENTRYOUT})"},
      {R"(["factory_card_entry_added"])",
       "error: invalid length 0, expected struct variant ServerMessage::FactoryCardEntryAdded "
       "with 1 element"},
      {R"(["factory_card_entry_added",$ENTRY,1])",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"factory_holdouts","project_id":"$B","holdouts":[$HOLDOUT]})",
       R"({"type":"factory_holdouts","project_id":"$B","holdouts":[$HOLDOUT]})"},
      {R"({"type":"factory_holdouts","project_id":"x","holdouts":[]})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"type":"factory_repos","request_id":"q","account_id":"$A","repos":["o/r"],"error":null})",
       R"({"type":"factory_repos","request_id":"q","account_id":"$A","repos":["o/r"],"error":null})"},
      {R"(["factory_repos","q","$A",[]])",
       R"({"type":"factory_repos","request_id":"q","account_id":"$A","repos":[],"error":null})"},
      {R"(["factory_repos","q","$A"])",
       "error: invalid length 2, expected struct variant ServerMessage::FactoryRepos with 4 "
       "elements"},
      {R"({"type":"factory_repos","request_id":"q","account_id":"$A","repos":[1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"factory_share_created","request_id":"q","share":$SHARE,"link":"korvel://factory-share?c=1"})",
       R"({"type":"factory_share_created","request_id":"q","share":$SHAREOUT,"link":"korvel://factory-share?c=1"})"},
      {R"({"type":"factory_share_created","request_id":"q","share":$SHARE})",
       "error: missing field `link`"},
      {R"({"type":"factory_share_created","request_id":"q","share":$SHARE,"share":$SHARE})",
       "error: duplicate field `share`"},
      {R"(["factory_share_created","q",$SHARE])",
       "error: invalid length 2, expected struct variant ServerMessage::FactoryShareCreated with 3 "
       "elements"},
      {R"({"type":"factory_shares","shares":[$SHARE]})",
       R"({"type":"factory_shares","shares":[$SHAREOUT]})"},
      // A bare failed join; the array form of the flag alone.
      {R"({"type":"factory_share_joined","ok":false})",
       R"({"type":"factory_share_joined","ok":false,"message":null,"share":null,"credential":null})"},
      {R"(["factory_share_joined",true,"m",$SHARE,"c"])",
       R"({"type":"factory_share_joined","ok":true,"message":"m","share":$SHAREOUT,"credential":"c"})"},
      {R"({"type":"factory_share_joined","ok":true,"share":null})",
       R"({"type":"factory_share_joined","ok":true,"message":null,"share":null,"credential":null})"},
      {R"(["factory_share_joined"])",
       "error: invalid length 0, expected struct variant ServerMessage::FactoryShareJoined with 4 "
       "elements"},
      {R"({"type":"factory_share_joined","ok":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"factory_share_joined","message":"m"})", "error: missing field `ok`"},
      // The three ids stand before the message, so a short array fails at the message.
      {R"({"type":"factory_error","message":"boom"})",
       R"({"type":"factory_error","account_id":null,"project_id":null,"card_id":null,"message":"boom"})"},
      {R"(["factory_error",null,null,"$A","boom"])",
       R"({"type":"factory_error","account_id":null,"project_id":null,"card_id":"$A","message":"boom"})"},
      {R"(["factory_error"])",
       "error: invalid length 3, expected struct variant ServerMessage::FactoryError with 4 "
       "elements"},
      {R"(["factory_error","boom"])",
       "error: UUID parsing failed: invalid character: found `o` at 1"},
      {R"({"type":"factory_error","Message":"boom"})", "error: missing field `message`"},
  };
  // Accepted inputs and errors share one table because a refusal also comes back as text. The
  // order of the cases carries no meaning, as no case builds on the result of another.
  expect_marked(read_and_write, kMarks, cases);
}

// From here on records are read on their own, without a message around them. There is no type at
// the front of the array form, so positions and lengths count from the first field, and the errors
// name the record, as in "struct FactoryBoard".
TEST(FactoryBoardRecords, Board) {
  // A board has six fields, and the last two behave differently. "defaults" may be absent from the
  // object and is then written as null, but an array must hold it: four lists fail with length 4,
  // and five values pass. "run_as_users" may be absent from both forms and is left out of the
  // output when there are none, yet null is refused. With several required fields absent, the
  // first in field order is named: without "boards" and "nodes" the error is about "boards". An
  // error inside a card names the card's field without saying which card.
  const MessageCase cases[] = {
      {R"({"projects":[],"boards":[],"cards":[],"nodes":[]})",
       R"({"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":null})"},
      {R"({"projects":[$PROJECTIN],"boards":[],"cards":[$CARD],"nodes":[$SNAP],"defaults":null,"run_as_users":["f1"]})",
       R"({"projects":[$PROJECTOUT],"boards":[],"cards":[$CARDOUT],"nodes":[$SNAP],"defaults":null,"run_as_users":["f1"]})"},
      {R"([[],[],[],[],{"id":"$A","created_at":"$T","updated_at":"$T"}])",
       R"({"projects":[],"boards":[],"cards":[],"nodes":[],"defaults":{"id":"$A","factory_toml":null,"removed":false,"created_at":"$T","updated_at":"$T"}})"},
      {R"({"projects":[],"cards":[]})", "error: missing field `boards`"},
      {R"({"projects":[],"boards":[],"cards":[]})", "error: missing field `nodes`"},
      {"[[],[],[],[]]", "error: invalid length 4, expected struct FactoryBoard with 6 elements"},
      {"[[],[],[],[],null,[],1]", "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"projects":[],"boards":[],"cards":[],"nodes":[],"run_as_users":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"projects":[],"boards":[],"cards":[{"title":"t"}],"nodes":[]})",
       "error: missing field `id`"},
      {"7", "error: invalid type: integer `7`, expected struct FactoryBoard"},
  };
  // The record is chosen by its name as text, so this string has to match the entry for the type
  // that the cases are written for.
  expect_type_cases("FactoryBoard", kMarks, cases);
}

// Three records are tested from the outside in: the overview, one project in it, and one run of
// that project. A failure in an inner table usually brings failures in the outer ones, so the
// innermost failing table is the best place to start looking.
TEST(FactoryBoardRecords, OverviewAndRunSummaries) {
  // An overview has a single field, so its array form is an array around the list: [] lacks the
  // list and fails, while [[]] is an overview without projects. The last case nests the forms,
  // with a project as an array and its run as an object, and shows that a time that cannot be read
  // deep inside refuses the whole overview.
  const MessageCase overviews[] = {
      {"{}", "error: missing field `projects`"},
      {"[]", "error: invalid length 0, expected struct FactoryOverview with 1 element"},
      {"[[]]", R"({"projects":[]})"},
      {"[[],1]", "error: invalid length 2, expected 1 element in sequence"},
      // Card counts in byte order of their keys, the later of a repeated key kept.
      {R"({"projects":[{"project":$PROJECTIN,"cards":{"ready":2,"done":5,"ready":3},"recent_runs":[]}]})",
       R"({"projects":[{"project":$PROJECTOUT,"cards":{"done":5,"ready":3},"stats":null,"recent_runs":[]}]})"},
      {R"({"projects":[[$PROJECTIN,{},null,[{"title":"t","state":"merged","cost_micros":1,"check_attempts":0,"ci_fix_attempts":0,"review_rounds":0,"updated_at":"now"}]]]})",
       "error: input contains invalid characters"},
  };
  // The first error met is the result; nothing is returned for the projects that were read before
  // it.
  expect_type_cases("FactoryOverview", kMarks, overviews);
  // "stats" is optional and stands third, so the first two cases give the same error: whether it
  // is absent or null, reading goes on to "recent_runs" at position 3 and stops there. The counts
  // per column are unsigned 32-bit numbers, so -1 is refused, and so is 4294967296, one more than
  // the largest value. "cards" itself is required, although an empty map is accepted.
  const MessageCase projects[] = {
      {R"([$PROJECTIN,{}])",
       "error: invalid length 3, expected struct FactoryProjectOverview with 4 elements"},
      {R"([$PROJECTIN,{},null])",
       "error: invalid length 3, expected struct FactoryProjectOverview with 4 elements"},
      {R"([$PROJECTIN,{"backlog":0},{"project_id":"$A","stats":{$STATS}},[]])",
       R"({"project":$PROJECTOUT,"cards":{"backlog":0},"stats":{"project_id":"$A","stats":$STATSOUT,"today_cost_micros":0,"daily_limit_micros":null},"recent_runs":[]})"},
      {R"({"project":$PROJECTIN,"cards":{"done":-1},"recent_runs":[]})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"project":$PROJECTIN,"cards":{"done":4294967296},"recent_runs":[]})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"project":$PROJECTIN,"recent_runs":[]})", "error: missing field `cards`"},
  };
  // The third case is the one that joins the records: $STATS in braces goes in, and $STATSOUT
  // comes out inside the project's statistics, which add their own two defaults around it.
  expect_type_cases("FactoryProjectOverview", kMarks, projects);
  // A run has eleven fields, and the required time stands last, behind four optional ones. Seven
  // array values therefore fail with length 10: "review_model", "blocking_findings" and "detail"
  // default, and "updated_at" is absent. Five values fail at once with length 5, since
  // "review_rounds" is required. Costs are signed 64-bit: -5 and 9223372036854775807 pass, one
  // more fails, and so does 1.5. Values are checked as they are read and absent fields only at the
  // end, so an object holding just a bad cost reports the cost and not the absent title.
  const MessageCase runs[] = {
      {R"({"title":"t","state":"resolving_conflicts","cost_micros":-5,"check_attempts":4294967295,"ci_fix_attempts":0,"review_rounds":1,"updated_at":"$T"})",
       R"({"title":"t","state":"resolving_conflicts","cost_micros":-5,"check_attempts":4294967295,"ci_fix_attempts":0,"review_rounds":1,"tier":null,"review_model":null,"blocking_findings":0,"detail":null,"updated_at":"$T"})"},
      {R"(["t","queued",9223372036854775807,0,0,0,"t3","m",2,"d","$T"])",
       R"({"title":"t","state":"queued","cost_micros":9223372036854775807,"check_attempts":0,"ci_fix_attempts":0,"review_rounds":0,"tier":"t3","review_model":"m","blocking_findings":2,"detail":"d","updated_at":"$T"})"},
      {R"(["t","queued",0,0,0])",
       "error: invalid length 5, expected struct FactoryRunSummary with 11 elements"},
      {R"(["t","queued",0,0,0,0,null])",
       "error: invalid length 10, expected struct FactoryRunSummary with 11 elements"},
      {R"({"title":"t","state":"done"})",
       "error: unknown variant `done`, expected one of `queued`, `setup`, `triaging`, `planning`, "
       "`plan_review`, `coding`, `self_verify`, `fixing`, `reviewing`, `cr_open`, `ci_wait`, "
       "`ci_fixing`, `stage_command`, `stage_agent`, `holdouts`, `review_wait`, `addressing`, "
       "`resolving_conflicts`, `merged`, `waiting_owner`, `failed`, `abandoned`"},
      {R"({"cost_micros":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"cost_micros":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"check_attempts":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"title":"t","state":"merged","cost_micros":0,"check_attempts":0,"ci_fix_attempts":0,"review_rounds":0})",
       "error: missing field `updated_at`"},
  };
  // "done" is refused as a run state though it is a card column; the list in that error must
  // follow the states in name and order, so a new state has to be added to it.
  expect_type_cases("FactoryRunSummary", kMarks, runs);
}

// Four levels of the same data are covered from the inside out: the counts, the counts of one
// project with its costs, and the snapshot of a node that holds a list of these; the next test
// then puts them all into a board message.
TEST(FactoryBoardRecords, StatisticsAndSnapshots) {
  // $STATS has no braces of its own, so a case can put it in an object and add more keys. The
  // first seven fields are required and the other twelve default to zero, which makes nineteen. A
  // field may be absent but not null. "merged_by_tier" needs exactly four counts, with one wording
  // for too few and another for too many. "peak_context_sum" takes 4294967296, which "merged"
  // refuses, so the sum must not be narrowed to 32 bits. The costs may be negative.
  const MessageCase stats[] = {
      {R"({$STATS})", "$STATSOUT"},
      {R"({$STATS,"merged_by_tier":[1,0,2,0],"peak_context_sum":4294967296,"done_goal_cost_micros":-1})",
       R"({$STATS,"merged_by_tier":[1,0,2,0],"audit_pending":0,"audit_clean":0,"audit_findings":0,"open_pulls":0,"peak_context_sum":4294967296,"peak_context_runs":0,"context_refreshes":0,"context_stops":0,"runaway_stops":0,"done_goals":0,"done_goal_cost_micros":-1})"},
      {R"({$STATS,"merged_by_tier":[1,0,2]})",
       "error: invalid length 3, expected an array of length 4"},
      {R"({$STATS,"merged_by_tier":[1,0,2,0,9]})",
       "error: invalid length 5, expected 4 elements in sequence"},
      {R"({$STATS,"merged_by_tier":null})",
       "error: invalid type: null, expected an array of length 4"},
      {R"({$STATS,"audit_clean":null})", "error: invalid type: null, expected u32"},
      {R"({"merged":1,"abandoned":2,"waiting_on_owner":3,"merged_cost_micros":0,"merged_ci_fix_attempts":4,"reworked":5})",
       "error: missing field `rework_checked`"},
      {R"({"abandoned":2})", "error: missing field `merged`"},
      {R"({"merged":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"merged":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {"[1,2,3,4,5,6]", "error: invalid length 6, expected struct FactoryStats with 19 elements"},
      {"[1,2,3,-250000,5,6,7]",
       R"({"merged":1,"abandoned":2,"waiting_on_owner":3,"merged_cost_micros":-250000,"merged_ci_fix_attempts":5,"reworked":6,"rework_checked":7,"merged_by_tier":[0,0,0,0],"audit_pending":0,"audit_clean":0,"audit_findings":0,"open_pulls":0,"peak_context_sum":0,"peak_context_runs":0,"context_refreshes":0,"context_stops":0,"runaway_stops":0,"done_goals":0,"done_goal_cost_micros":0})"},
      {"[1,2,3,4,5,6,7,[0,0,0,0],0,0,0,0,0,0,0,0,0,0,0,0]",
       "error: invalid length 20, expected 19 elements in sequence"},
  };
  // In the array case with seven values the position decides the meaning: -250000 is fourth and so
  // becomes "merged_cost_micros". Inserting a field anywhere but at the end would shift the values
  // after it and break such arrays.
  expect_type_cases("FactoryStats", kMarks, stats);
  // The two amounts treat null differently. "daily_limit_micros" may be null, which is also its
  // default, while "today_cost_micros" defaults to 0 and refuses null. The second case nests one
  // array in another: the seven inner values fill the required counts, then -7 and 100 go to the
  // two amounts of the outer record.
  const MessageCase project_stats[] = {
      {R"({"project_id":"$A","stats":{$STATS},"daily_limit_micros":null})",
       R"({"project_id":"$A","stats":$STATSOUT,"today_cost_micros":0,"daily_limit_micros":null})"},
      {R"(["$A",[1,2,3,-250000,4,5,6],-7,100])",
       R"({"project_id":"$A","stats":{"merged":1,"abandoned":2,"waiting_on_owner":3,"merged_cost_micros":-250000,"merged_ci_fix_attempts":4,"reworked":5,"rework_checked":6,"merged_by_tier":[0,0,0,0],"audit_pending":0,"audit_clean":0,"audit_findings":0,"open_pulls":0,"peak_context_sum":0,"peak_context_runs":0,"context_refreshes":0,"context_stops":0,"runaway_stops":0,"done_goals":0,"done_goal_cost_micros":0},"today_cost_micros":-7,"daily_limit_micros":100})"},
      {R"({"project_id":"$A","stats":{$STATS},"today_cost_micros":null})",
       "error: invalid type: null, expected i64"},
      {R"({"project_id":"$A","stats":null})",
       "error: invalid type: null, expected struct FactoryStats"},
      {R"(["$A"])", "error: invalid length 1, expected struct FactoryProjectStats with 4 elements"},
  };
  // The statistics are required here, and null for them is reported as a wrong type that names
  // FactoryStats, the inner record, not the one under test.
  expect_type_cases("FactoryProjectStats", kMarks, project_stats);
  // $SNAP comes back unchanged because "pipelines" is left out when it is empty, and it is written
  // only when there is something in it. An array may end before it, so six values pass, but five
  // lack "companies" and fail. In the last case the snapshot itself also lacks fields, yet the
  // error is about "merged": the inner statistics are read and refused before the end of the
  // snapshot is reached.
  const MessageCase snapshots[] = {
      {"$SNAP", "$SNAP"},
      {R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":2,"companies":[],"pipelines":[{"project_id":"$B","stages":[]}]})",
       R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":2,"companies":[],"pipelines":[{"project_id":"$B","stages":[]}]})"},
      {R"(["$A",[],[],1,2,[]])",
       R"({"node_id":"$A","items":[],"stats":[],"running":1,"max_running":2,"companies":[]})"},
      {R"(["$A",[],[],1,2])",
       "error: invalid length 5, expected struct FactorySnapshot with 7 elements"},
      {R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":2})",
       "error: missing field `companies`"},
      {R"({"node_id":"$A","items":[],"stats":[],"running":0,"max_running":2,"companies":[],"pipelines":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"node_id":"$A","items":[],"stats":[{"project_id":"$A","stats":{"abandoned":0}}]})",
       "error: missing field `merged`"},
  };
  // An absent "pipelines" and an empty one look the same once written, while null is refused, so a
  // sender without pipelines should leave the key out.
  expect_type_cases("FactorySnapshot", kMarks, snapshots);
}

// The board of a node message is read on the fast road first; a tier count array that the fast
// road cannot finish is read again and refused the same way.
TEST(FactoryBoardRecords, StatisticsInsideABoardMessage) {
  // The text stops right after the key "merged_by_tier", so a case supplies only the array. The
  // marks stay in it and are expanded later together with the rest of the message. Strings are
  // used here, unlike the literals elsewhere, because the pieces are joined with +.
  const std::string head =
      R"({"type":"factory_board","board":{"projects":[],"boards":[],"cards":[],"nodes":[{"node_id":"$A","items":[],"stats":[{"project_id":"$A","stats":{$STATS,"merged_by_tier":)";
  // The brackets close in order: the counts, the project's statistics and their list; then, after
  // the remaining keys of the node, the node, the list of nodes, the board and the message. A
  // level added to the head needs its closing bracket here.
  const std::string tail = R"(}}],"running":0,"max_running":2,"companies":[]}]}})";
  // The accepted array is written back with the defaults of three levels around it: zeros for the
  // other counts, the two amounts of the project, and "defaults":null for the board. The two
  // refused arrays give the same wording as when the statistics are read alone, so neither the
  // depth nor the way of reading may show in the error.
  const MessageCase cases[] = {
      {head + "[1,2,3,4]" + tail,
       R"({"type":"factory_board","board":{"projects":[],"boards":[],"cards":[],"nodes":[{"node_id":"$A","items":[],"stats":[{"project_id":"$A","stats":{$STATS,"merged_by_tier":[1,2,3,4],"audit_pending":0,"audit_clean":0,"audit_findings":0,"open_pulls":0,"peak_context_sum":0,"peak_context_runs":0,"context_refreshes":0,"context_stops":0,"runaway_stops":0,"done_goals":0,"done_goal_cost_micros":0},"today_cost_micros":0,"daily_limit_micros":null}],"running":0,"max_running":2,"companies":[]}],"defaults":null}})"},
      {head + "[1,2,3,4,5]" + tail, "error: invalid length 5, expected 4 elements in sequence"},
      {head + "[1,2]" + tail, "error: invalid length 2, expected an array of length 4"},
  };
  // This uses the message round trip and not expect_type_cases, since the fast road is taken for a
  // whole message.
  expect_marked(read_and_write, kMarks, cases);
}

// The result for the front end holds only the share and the link. The type and the request id of
// the message it comes from are not part of it.
TEST(FactoryMessages, ShareCreatedResultForTheFrontEnd) {
  // $SHARE is the short form, so the share that reaches the result already has its defaults, and
  // the comparison below can use $SHAREOUT. The link "x" is not used any further; the result gets
  // a link of its own.
  auto m = read_server_message(expand_marks(
      R"({"type":"factory_share_created","request_id":"q","share":$SHARE,"link":"x"})", kMarks));
  // The message is taken apart on the next line, which needs a successful read, so the test must
  // stop here otherwise.
  ASSERT_TRUE(m);
  // A local copy is taken, so its share can be moved into the result below without touching the
  // message.
  auto created = m->get<ServerMessage::FactoryShareCreated>();
  // The link holds quotes and a backslash to test the escaping. It is a raw string, so \b is a
  // backslash and the letter b, not a backspace. In the written text each quote becomes \" and the
  // backslash becomes \\, which gives \\b at the end. The expected text is raw as well and shows
  // these characters exactly as they are written.
  EXPECT_EQ(
      codec::to_json_text(proto::FactoryShareCreatedResult{std::move(created.share),
                                                           R"(korvel://factory-share?n="a"\b)"}),
      expand_marks(R"({"share":$SHAREOUT,"link":"korvel://factory-share?n=\"a\"\\b"})", kMarks));
}

}  // namespace
}  // namespace korvel::testing
