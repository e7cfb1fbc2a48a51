#include <string>

#include "protocol/notes.h"
#include "tests/protocol/message_table.h"

namespace korvel::testing {
namespace {

TEST(NoteMessages, RequestsWrittenAsSent) {
  const MessageCase cases[] = {
      // Unchosen node and vault are written as null, in table order.
      {R"({"type":"list_notes"})", R"({"type":"list_notes","node_id":null,"vault_id":null})"},
      // Without a base digest there is no "base_sha256" key at all.
      {R"({"type":"write_note","vault_id":"v","content":"x","path":"a.md"})",
       R"({"type":"write_note","path":"a.md","content":"x","node_id":null,"vault_id":"v"})"},
      {R"({"type":"write_note","path":"a.md","content":"x","base_sha256":"ab","node_id":"n"})",
       R"({"type":"write_note","path":"a.md","content":"x","base_sha256":"ab","node_id":"n","vault_id":null})"},
      // The keys are written as null when not changed; every other field is always written, and
      // "nodes" follows "sync_interval_secs".
      {R"({"type":"set_notes_settings","nodes":["n1"],"vault_id":"v","name":"Notes","enabled":true,)"
       R"("local_dir":"","user":"","bucket":"b","prefix":"","endpoint":"","region":"eu","sync_interval_secs":60})",
       R"({"type":"set_notes_settings","vault_id":"v","name":"Notes","enabled":true,"local_dir":"","user":"",)"
       R"("bucket":"b","prefix":"","endpoint":"","region":"eu","access_key":null,"secret_key":null,)"
       R"("sync_interval_secs":60,"nodes":["n1"],"node_id":null})"},
      {R"({"type":"get_open_router_settings","node_id":"n"})",
       R"({"type":"get_open_router_settings"})"},
      {R"({"type":"set_open_router_settings"})",
       R"({"type":"set_open_router_settings","api_key":null})"},
      {R"({"type":"set_folder_color","path":"d","request_id":"r"})",
       R"({"type":"set_folder_color","path":"d","color":null,"request_id":"r","node_id":null,"vault_id":null})"},
      {R"({"type":"read_note_chunk","request_id":"r","path":"a.png","offset":4096,"len":1024})",
       R"({"type":"read_note_chunk","request_id":"r","path":"a.png","offset":4096,"len":1024,"node_id":null,"vault_id":null})"},
      {R"({"type":"sync_notes","direction":"both"})",
       R"({"type":"sync_notes","direction":"both","node_id":null,"vault_id":null})"},
      {R"({"type":"sync_notes","direction":"Both"})",
       "error: unknown variant `Both`, expected one of `pull`, `push`, `both`"},
  };
  expect_cases(read_and_write_client, cases);
}

TEST(NoteMessages, StoredKeysNeverShownInDiagnostics) {
  auto m = read_client_message(R"({"type":"set_open_router_settings","api_key":"sk-or-1"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(diagnostic_text(*m), "SetOpenRouterSettings { api_key: Some([redacted]) }");
}

TEST(NoteMessages, ReadAndWrittenAgain) {
  const MessageCase cases[] = {
      // The least a listing needs; unknown keys of any kind are skipped.
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{},"x":[{"y":null}]})",
       R"({"type":"note_list","node_id":null,"vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{}})"},
      // Colours sorted by path; a folder given twice keeps the later colour.
      {R"({"type":"note_list","node_id":"n","vault_id":"v","vault_dir":"/n","last_sync_unix":-1,)"
       R"("entries":[{"name":"a.md","path":"a.md","kind":"file","size":3}],)"
       R"("folder_colors":{"b":"red","a":"blue","b":"green"}})",
       R"({"type":"note_list","node_id":"n","vault_id":"v","vault_dir":"/n",)"
       R"("entries":[{"name":"a.md","path":"a.md","kind":"file","size":3}],)"
       R"("folder_colors":{"a":"blue","b":"green"},"last_sync_unix":-1})"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{},"last_sync_unix":9223372036854775807})",
       R"({"type":"note_list","node_id":null,"vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{},"last_sync_unix":9223372036854775807})"},
      // Five elements: the sync time is none.
      {R"(["note_list",null,"v","/n",[],{}])",
       R"({"type":"note_list","node_id":null,"vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{}})"},
      {R"(["note_content",null,"v","a.md","text","ab"])",
       R"({"type":"note_content","node_id":null,"vault_id":"v","path":"a.md","content":"text","sha256":"ab"})"},
      {R"({"type":"note_binary","vault_id":"v","path":"a.png","data":"aGk=","mime":"image/png","sha256":"ab"})",
       R"({"type":"note_binary","node_id":null,"vault_id":"v","path":"a.png","data":"aGk=","mime":"image/png","sha256":"ab"})"},
      {R"({"type":"note_binary","vault_id":"v","path":"e","data":"","mime":"text/plain","sha256":"ab"})",
       R"({"type":"note_binary","node_id":null,"vault_id":"v","path":"e","data":"","mime":"text/plain","sha256":"ab"})"},
      // Only the message: the other three of the error are left out, "node_id" written as null.
      {R"({"type":"note_error","message":"gone","request_id":null})",
       R"({"type":"note_error","node_id":null,"message":"gone"})"},
      {R"(["note_error","n","v","a.md","r","gone"])",
       R"({"type":"note_error","node_id":"n","vault_id":"v","path":"a.md","request_id":"r","message":"gone"})"},
      // A hit and its span in the array form.
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":[["a.md",3,1,"a line",[[2,5]],[],["next"]]]})",
       R"({"type":"note_search_results","node_id":null,"vault_id":"v","request_id":"r","hits":[{"path":"a.md",)"
       R"("line":3,"column":1,"line_text":"a line","matches":[{"start":2,"end":5}],"before":[],"after":["next"]}]})"},
      {R"(["notes_changed","v"])", R"({"type":"notes_changed","vault_id":"v"})"},
      {R"({"type":"vaults_changed","node_id":"n"})", R"({"type":"vaults_changed"})"},
      // A summary without a folder is written without the key; five elements leave it out.
      {R"(["vault_list",null,[{"id":"v","name":"N","held":true,"nodes":["a"],"sync_enabled":false},["w","M",false,[],true]]])",
       R"({"type":"vault_list","node_id":null,"vaults":[{"id":"v","name":"N","held":true,"nodes":["a"],"sync_enabled":false},)"
       R"({"id":"w","name":"M","held":false,"nodes":[],"sync_enabled":true}]})"},
      {R"({"type":"vault_created","request_id":"r","vault":{"id":"v","name":"N","held":true,"nodes":[],"sync_enabled":true,"resolved_dir":"/n"}})",
       R"({"type":"vault_created","node_id":null,"request_id":"r","vault":{"id":"v","name":"N","held":true,"nodes":[],"sync_enabled":true,"resolved_dir":"/n"}})"},
      // Settings without the optional strings: all 17 keys written, the absent ones as null.
      {R"({"type":"notes_settings","settings":{"vault_id":"v","name":"N","held":true,"nodes":[],"configured":false,)"
       R"("enabled":true,"resolved_dir":"/n","bucket":null,"access_key_set":false,"secret_key_set":true,)"
       R"("sync_interval_secs":300,"sync_enabled":false}})",
       R"({"type":"notes_settings","node_id":null,"settings":{"vault_id":"v","name":"N","held":true,"nodes":[],)"
       R"("configured":false,"enabled":true,"local_dir":null,"user":null,"resolved_dir":"/n","bucket":null,)"
       R"("prefix":null,"endpoint":null,"region":null,"access_key_set":false,"secret_key_set":true,)"
       R"("sync_interval_secs":300,"sync_enabled":false}})"},
      // "message" follows the defaulted vault: three elements are needed.
      {R"(["notes_settings_error",null,null,"denied"])",
       R"({"type":"notes_settings_error","node_id":null,"message":"denied"})"},
      // The OpenRouter messages have no node: its key is skipped.
      {R"({"type":"open_router_settings","node_id":"n","settings":{"api_key_set":true,"api_key_source":"environment"}})",
       R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"environment"}})"},
      {R"({"type":"open_router_settings","settings":[false]})",
       R"({"type":"open_router_settings","settings":{"api_key_set":false,"api_key_source":null}})"},
      {R"({"type":"open_router_settings_error","node_id":"n","message":"m"})",
       R"({"type":"open_router_settings_error","message":"m"})"},
      // An empty error text is a text, not none.
      {R"({"type":"notes_sync_result","vault_id":"v","direction":{"push":null},"pulled":4294967295,"pushed":3,"last_sync_unix":null,"error":""})",
       R"({"type":"notes_sync_result","node_id":null,"vault_id":"v","direction":"push","pulled":4294967295,"pushed":3,"error":""})"},
      {R"(["notes_sync_result",null,"v","both",0,3,7])",
       R"({"type":"notes_sync_result","node_id":null,"vault_id":"v","direction":"both","pulled":0,"pushed":3,"last_sync_unix":7})"},
      {R"({"type":"notes_s3_test_result","vault_id":"v","ok":true,"message":"reachable"})",
       R"({"type":"notes_s3_test_result","node_id":null,"vault_id":"v","ok":true,"message":"reachable"})"},
  };
  expect_cases(read_and_write, cases);
}

TEST(NoteMessages, ReadErrors) {
  const MessageCase cases[] = {
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[]})",
       "error: missing field `folder_colors`"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":null})",
       "error: invalid type: null, expected a map"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{"a":1}})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":{},"folder_colors":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{},"last_sync_unix":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"note_list","vault_id":"v","vault_dir":"/n","entries":[],"folder_colors":{},"last_sync_unix":"7"})",
       "error: invalid type: string \"7\", expected i64"},
      {R"(["note_list",null,"v","/n",[]])",
       "error: invalid length 4, expected struct variant ServerMessage::NoteList with 6 elements"},
      {R"(["note_list",null,"v","/n",[],{},1,2])",
       "error: invalid length 7, expected 6 elements in sequence"},
      // Without the node id in front the array is one short.
      {R"(["note_content","v","a.md","text","ab"])",
       "error: invalid length 4, expected struct variant ServerMessage::NoteContent with 5 "
       "elements"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"aGk","mime":"m","sha256":"s"})",
       "error: Invalid padding"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"aGl=","mime":"m","sha256":"s"})",
       "error: Invalid last symbol 108, offset 2."},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"aG k","mime":"m","sha256":"s"})",
       "error: Invalid symbol 32, offset 2."},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"aGk=\n","mime":"m","sha256":"s"})",
       "error: Invalid symbol 10, offset 4."},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":[1,2],"mime":"m","sha256":"s"})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type":"note_binary","vault_id":"v","path":"p","data":"","sha256":"s"})",
       "error: missing field `mime`"},
      {R"({"type":"note_write_conflict","path":"p","current_sha256":"s"})",
       "error: missing field `vault_id`"},
      {R"({"type":"note_write_conflict","vault_id":"v","path":"p","currentSha256":"s"})",
       "error: missing field `current_sha256`"},
      {R"({"type":"note_saved","vault_id":"v","Path":"p","sha256":"s"})",
       "error: missing field `path`"},
      {R"({"type":"note_action_result","vault_id":"v","request_id":7,"path":"p"})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"note_search_results","vault_id":"v","hits":[]})",
       "error: missing field `request_id`"},
      {R"({"type":"note_error","node_id":"n","vault_id":"v","path":"p","request_id":"r"})",
       "error: missing field `message`"},
      // Short arrays take none for the three defaulted fields and fail on "message".
      {R"(["note_error","n","v"])",
       "error: invalid length 4, expected struct variant ServerMessage::NoteError with 5 elements"},
      {R"(["note_error"])",
       "error: invalid length 0, expected struct variant ServerMessage::NoteError with 5 elements"},
      {R"({"type":"notes_changed"})", "error: missing field `vault_id`"},
      {R"({"type":"notes_changed","vault_id":"a","vault_id":"b"})",
       "error: duplicate field `vault_id`"},
      {R"(["notes_changed"])",
       "error: invalid length 0, expected struct variant ServerMessage::NotesChanged with 1 "
       "element"},
      {R"(["notes_changed","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"vault_list"})", "error: missing field `vaults`"},
      {R"({"type":"vault_list","vaults":null})", "error: invalid type: null, expected a sequence"},
      {R"(["vault_list",[]])", "error: invalid type: sequence, expected a string"},
      {R"({"type":"vault_created"})", "error: missing field `request_id`"},
      {R"(["notes_settings_error",null,"denied"])",
       "error: invalid length 2, expected struct variant ServerMessage::NotesSettingsError with 3 "
       "elements"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"sideways","pulled":0,"pushed":0})",
       "error: unknown variant `sideways`, expected one of `pull`, `push`, `both`"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"both","pulled":4294967296,"pushed":0})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"both","pulled":2.0,"pushed":0})",
       "error: invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"both","pulled":1,"pulled":2,"pushed":0})",
       "error: duplicate field `pulled`"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":"both","Pulled":1,"pushed":0})",
       "error: missing field `pulled`"},
      {R"(["notes_sync_result",null,"v","both",0])",
       "error: invalid length 4, expected struct variant ServerMessage::NotesSyncResult with 7 "
       "elements"},
      {R"(["notes_sync_result",null,"v","both",0,0,null,null,1])",
       "error: invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"notes_s3_test_result","vault_id":"v","ok":"true","message":"m"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"notes_s3_test_result","vault_id":"v"})", "error: missing field `ok`"},
      {R"({"type":"notes_s3_test_result","vault_id":"v","ok":false})",
       "error: missing field `message`"},
      // The records carried.
      {R"({"type":"notes_settings","settings":{"vault_id":"v","name":"N","held":true,"nodes":[],"configured":false,)"
       R"("enabled":true,"resolved_dir":"/n","secret_key_set":true,"sync_interval_secs":300,"sync_enabled":false}})",
       "error: missing field `access_key_set`"},
      {R"({"type":"notes_settings","settings":{"vault_id":"v","name":"N","held":1}})",
       "error: invalid type: integer `1`, expected a boolean"},
      // "user" takes its default, "resolved_dir" has none.
      {R"({"type":"notes_settings","settings":["v","N",true,[],true,true,null]})",
       "error: invalid length 8, expected struct NotesSettings with 17 elements"},
      {R"({"type":"vault_list","vaults":[["v","N",true,[]]]})",
       "error: invalid length 4, expected struct VaultSummary with 6 elements"},
      {R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"Environment"}})",
       "error: unknown variant `Environment`, expected `config` or `environment`"},
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":[["a",1,1,"t",[],[]]]})",
       "error: invalid length 6, expected struct TextSearchHit with 7 elements"},
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":[{"path":"a","line":1,"column":1,"line_text":"t","matches":[],"after":[]}]})",
       "error: missing field `before`"},
      {R"({"type":"note_search_results","vault_id":"v","request_id":"r","hits":[["a",4294967296,1,"t",[],[],[]]]})",
       "error: invalid value: integer `4294967296`, expected u32"},
  };
  expect_cases(read_and_write, cases);
}

// The front end gets the same keys as the text form: a vault without a resolved folder has five,
// the settings of a vault all seventeen, with null for those it lacks.
TEST(NoteMessages, HandedOnAsJsonValues) {
  const MessageCase cases[] = {
      {R"({"type":"vault_list","vaults":[["v","V",true,["n"],false]]})",
       R"({"node_id":null,"type":"vault_list","vaults":[{"held":true,"id":"v","name":"V","nodes":["n"],"sync_enabled":false}]})"},
      {R"({"type":"notes_settings","settings":{"vault_id":"v","name":"V","held":true,"nodes":[],"configured":false,"enabled":false,)"
       R"("resolved_dir":"/d","access_key_set":false,"secret_key_set":true,"sync_interval_secs":0,"sync_enabled":false}})",
       R"({"node_id":null,"settings":{"access_key_set":false,"bucket":null,"configured":false,"enabled":false,"endpoint":null,)"
       R"("held":true,"local_dir":null,"name":"V","nodes":[],"prefix":null,"region":null,"resolved_dir":"/d","secret_key_set":true,)"
       R"("sync_enabled":false,"sync_interval_secs":0,"user":null,"vault_id":"v"},"type":"notes_settings"})"},
  };
  expect_cases(read_and_write_value, cases);
}

}  // namespace
}  // namespace korvel::testing
