/*
 * Reads time tracking messages from JSON and compares what is written back, or the error text,
 * with the expected text beside each input. The tables share the marks in kMarks and go to
 * expect_marked with the function to run: read_and_write for server messages, read_and_write_value
 * for the same messages as JSON values, and read_and_write_client for requests. A row that
 * succeeds fixes key order, defaults and left-out fields together, so a change to one of them
 * shows up as a text difference. The last test uses no table and looks at diagnostic text instead.
 */
#include <string>
#include <string_view>
#include <utility>

#include "protocol/time_tracking.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$E" opens a time_entry_saved message up to its entry and "$C" a time_connectors message up
// to its configurations; "$T" is a time, "$U" an entry id and "$A" another id.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$E", R"({"type":"time_entry_saved","entry":)"},
    {"$C", R"({"type":"time_connectors","configs":)"},
    {"$T", "2026-10-19T08:00:00Z"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$A", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

// Covers the outer message: its tag, its required keys and the array form, where the tag comes
// first and the fields follow in order. The records inside are kept small here and have tests of
// their own below.
TEST(TimeTrackingMessages, Messages) {
  // Times are turned to UTC: midnight on the 20th at +01:00 is 23:00 on the 19th, and the fraction
  // .25 is written with three digits. A summary given as [1,2,3,4] fills synced, failed, skipped
  // and pulled in that order. In `time_error` the message precedes the optional `request_id`, so
  // one element is enough and a null second one is dropped. 4294967295 is the largest u32 and
  // passes; one more is refused. Unknown keys such as `note` are skipped, nested values included.
  // A level may be a plain name or an object with that name and null.
  const MessageCase cases[] = {
      {R"({"type":"time_data","from":"$T","to":"$T","projects":[],"entries":[],"syncs":[]})",
       R"({"type":"time_data","from":"$T","to":"$T","projects":[],"entries":[],"syncs":[]})"},
      {R"({"type":"time_data","from":"$T","to":"$T","projects":[],"entries":[]})",
       "error: missing field `syncs`"},
      // "from" later than "to" is taken as it stands.
      {R"(["time_data","2026-10-20T00:00:00.25+01:00","$T",[],[],[]])",
       R"({"type":"time_data","from":"2026-10-19T23:00:00.250Z","to":"$T","projects":[],"entries":[],"syncs":[]})"},
      {R"({"type":"time_data","from":"yesterday","to":"$T","projects":[],"entries":[],"syncs":[]})",
       "error: input contains invalid characters"},
      {R"({"type":"time_data","from":7,"to":"$T","projects":[],"entries":[],"syncs":[]})",
       "error: invalid type: integer `7`, expected an RFC 3339 formatted date and time string"},
      {R"(["time_entry_saved"])",
       "error: invalid length 0, expected struct variant ServerMessage::TimeEntrySaved with 1 "
       "element"},
      {R"({"type":"time_sync_run","target":{"plugin":"p","connector":"c"},"summary":[1,2,3,4]})",
       "error: invalid type: map, expected a string"},
      {R"({"type":"time_sync_run","target":"p/c","summary":[1,2,3,4]})",
       R"({"type":"time_sync_run","target":"p/c","summary":{"synced":1,"failed":2,"skipped":3,"pulled":4}})"},
      {R"({"type":"time_tasks","target":"p/c","tasks":[]})", "error: missing field `request_id`"},
      {R"({"type":"time_error","message":"m"})", R"({"type":"time_error","message":"m"})"},
      {R"(["time_error","m"])", R"({"type":"time_error","message":"m"})"},
      {R"(["time_error","m",null])", R"({"type":"time_error","message":"m"})"},
      {R"({"type":"time_error","request_id":"r","message":"m"})",
       R"({"type":"time_error","message":"m","request_id":"r"})"},
      {R"({"type":"toggl_imported","entries":3,"projects":0,"skipped":4294967295})",
       R"({"type":"toggl_imported","entries":3,"projects":0,"skipped":4294967295})"},
      {R"({"type":"toggl_imported","entries":-1,"projects":0,"skipped":0})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"toggl_imported","entries":1,"projects":4294967296,"skipped":0})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"toggl_imported","entries":1,"projects":0,"skipped":2.5})",
       "error: invalid type: floating point `2.5`, expected u32"},
      {R"($C[],"note":{"x":[1]},"available":[]})",
       R"({"type":"time_connectors","configs":[],"available":[]})"},
      {R"({"type":"time_sync_log","target":"p/c","rows":[["$T","p/c","warn",null,"slow"],{"at":"$T","target":"p/c","level":{"error":null},"entry_id":"$U","message":"failed"}]})",
       R"({"type":"time_sync_log","target":"p/c","rows":[{"at":"$T","target":"p/c","level":"warn","message":"slow"},{"at":"$T","target":"p/c","level":"error","entry_id":"$U","message":"failed"}]})"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// The rows lean on the difference between a key that is absent and one that is null: `end` accepts
// either and is left out, while `tags` may be absent but a null there is an error.
TEST(TimeTrackingMessages, EntryProjectAndSyncRecords) {
  // $E leaves the message object open, so each row that uses it ends with the brace that closes
  // it. In an array, missing elements with defaults are passed over and the length reported is the
  // index of the first required one. `["$U"]` therefore gives 4, not 1: description, project_id
  // and tags at 1 to 3 can be filled in, but start at 4 cannot. In the same way a sync record with
  // three elements fails at 6. Too many elements are refused too, 13 against 12. A whole number
  // for `hours_synced` is held as floating point, so 2 comes back as 2.0.
  const MessageCase cases[] = {
      // Only id, start, created_at and updated_at are needed: a running timer.
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","end":null,"x":[{}]}})",
       R"($E{"id":"$U","description":"","start":"$T","removed":false,"created_at":"$T","updated_at":"$T"}})"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","tags":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"($E["$U"]})", "error: invalid length 4, expected struct TimeEntry with 12 elements"},
      {R"($E["$U","d",null,[],"$T",null,null,[],null,false,"$T","$T",1]})",
       "error: invalid length 13, expected 12 elements in sequence"},
      // A start at 09:00 with the offset +02:00 is held as 07:00 UTC.
      {R"($E{"id":"$U","description":"work","project_id":"$A","tags":["a"],"start":"2026-10-19T09:00:00+02:00","end":"$T","owner":{"user":"ann"},"links":[{"kind":"azure_devops","account_id":"$A","org":"acme","id":1234,"title":null},["connector","p","c","17","Task"]],"source":{"kind":"toggl","id":4071},"removed":true,"created_at":"$T","updated_at":"$T"}})",
       R"($E{"id":"$U","description":"work","project_id":"$A","tags":["a"],"start":"2026-10-19T07:00:00Z","end":"$T","owner":{"user":"ann","team_shared":false},"links":[{"kind":"azure_devops","account_id":"$A","org":"acme","id":1234},{"kind":"connector","plugin_id":"p","connector_id":"c","id":"17","title":"Task"}],"source":{"kind":"toggl","id":4071},"removed":true,"created_at":"$T","updated_at":"$T"}})"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","source":{"kind":"harvest","id":1}}})",
       "error: unknown variant `harvest`, expected `toggl`"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[{"kind":"jira"}]}})",
       "error: unknown variant `jira`, expected `azure_devops` or `connector`"},
      {R"({"type":"time_project_saved","project":{"id":"$U","name":"n","created_at":"$T","updated_at":"$T"}})",
       "error: missing field `color`"},
      {R"({"type":"time_project_saved","project":{"id":"$U","name":"n","color":"#4f46e5","client":null,"created_at":"$T","updated_at":"$T"}})",
       R"({"type":"time_project_saved","project":{"id":"$U","name":"n","color":"#4f46e5","archived":false,"removed":false,"created_at":"$T","updated_at":"$T"}})"},
      {R"({"type":"time_sync_saved","record":{"entry_id":"$U","target":"p/c","status":"synced","hours_synced":2,"entry_updated_at":"$T","updated_at":"$T"}})",
       R"({"type":"time_sync_saved","record":{"entry_id":"$U","target":"p/c","status":"synced","hours_synced":2.0,"entry_updated_at":"$T","updated_at":"$T"}})"},
      {R"({"type":"time_sync_saved","record":{"entry_id":"$U","target":"p/c","status":"failed","hours_synced":null,"message":"no task","entry_updated_at":"$T","updated_at":"$T"}})",
       R"({"type":"time_sync_saved","record":{"entry_id":"$U","target":"p/c","status":"failed","message":"no task","entry_updated_at":"$T","updated_at":"$T"}})"},
      {R"({"type":"time_sync_saved","record":["$U","p/c","synced"]})",
       "error: invalid length 6, expected struct TimeSyncRecord with 8 elements"},
      {R"({"type":"time_sync_saved","record":["$U","p/c","pending"]})",
       "error: unknown variant `pending`, expected one of `synced`, `failed`, `skipped`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// The two kinds of link differ in the type of `id`: a number for `azure_devops`, a string for
// `connector`. Neither is converted, so "1234" fails for the first and 17 for the second.
TEST(TimeTrackingMessages, LinksAndSources) {
  // Array lengths are counted after the tag. `["connector","p","c"]` has two elements and stops at
  // index 2, where the required `id` belongs; with "1" and three nulls added there are six, one
  // over the limit of five, although the extra one is only a null. The link with just an
  // `account_id` lacks both `org` and `id`, and the error names the earlier field. A `toggl` id is
  // unsigned, so -5 has the right type but is out of range.
  const MessageCase cases[] = {
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[{"kind":"azure_devops","account_id":"$A","org":"acme","id":"1234"}]}})",
       "error: invalid type: string \"1234\", expected u64"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":17}]}})",
       "error: invalid type: integer `17`, expected a string"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[["connector","p","c"]]}})",
       "error: invalid length 2, expected struct variant TimeLink::Connector with 5 elements"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[["connector","p","c","1",null,null,null]]}})",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[{"kind":"azure_devops","account_id":"$A"}]}})",
       "error: missing field `org`"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","source":{"kind":"toggl"}}})",
       "error: missing field `id`"},
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","source":{"kind":"toggl","id":-5}}})",
       "error: invalid value: integer `-5`, expected u64"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// These records mix defaults that are written out with optional fields that are dropped when
// unset, so the expected text is often longer than the input in one place and shorter in another.
TEST(TimeTrackingMessages, ConnectorTaskAndSummaryRecords) {
  // $C stops before the list of configurations, so a row goes on with that list, then `available`
  // and the closing brace. An absent interval becomes 0 and an absent lookback 30, and both are
  // written; a lookback given as 0 stays 0 and is not taken for absent. `["p","c",true,"$U"]` is
  // reported as length 7 because indices 4 to 6 can be filled in and `updated_at` at 7 cannot.
  // 15.5 is refused at index 4, before the missing time is noticed. The summary has no defaults,
  // so leaving out `pulled` fails in both forms.
  const MessageCase cases[] = {
      {R"($C[{"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","updated_at":"$T"}],"available":[["p","c","Jira",true,false]]})",
       R"($C[{"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","interval_minutes":0,"lookback_days":30,"updated_at":"$T"}],"available":[{"plugin_id":"p","connector_id":"c","name":"Jira","search":true,"pull":false,"node_ids":[]}]})"},
      {R"($C[{"plugin_id":"p","connector_id":"c","node_id":"$U","updated_at":"$T"}],"available":[]})",
       "error: missing field `enabled`"},
      {R"($C[["p","c",true,"$U"]],"available":[]})",
       "error: invalid length 7, expected struct TimeConnectorConfig with 8 elements"},
      {R"($C[["p","c",false,"$U",15,0,"ann","$T"]],"available":[{"plugin_id":"p","connector_id":"c","name":"N","search":false,"pull":true,"view":"settings","node_ids":["$A"]}]})",
       R"($C[{"plugin_id":"p","connector_id":"c","enabled":false,"node_id":"$U","interval_minutes":15,"lookback_days":0,"account":"ann","updated_at":"$T"}],"available":[{"plugin_id":"p","connector_id":"c","name":"N","search":false,"pull":true,"view":"settings","node_ids":["$A"]}]})"},
      {R"($C[["p","c",true,"$U",15.5]],"available":[]})",
       "error: invalid type: floating point `15.5`, expected u32"},
      {R"($C[],"available":[{"plugin_id":"p","connector_id":"c","name":"N","search":false,"pull":true,"node_ids":null}]})",
       "error: invalid type: null, expected a sequence"},
      {R"($C[],"available":[{"plugin_id":"p","connector_id":"c","name":"N","search":false}]})",
       "error: missing field `pull`"},
      {R"({"type":"time_tasks","target":"p/c","request_id":"r","tasks":[{"id":"456","title":"Fix login","subtitle":null},["457","Other","sub","https://t/457"]]})",
       R"({"type":"time_tasks","target":"p/c","request_id":"r","tasks":[{"id":"456","title":"Fix login"},{"id":"457","title":"Other","subtitle":"sub","url":"https://t/457"}]})"},
      {R"({"type":"time_tasks","target":"p/c","request_id":"r","tasks":[{"id":456,"title":"x"}]})",
       "error: invalid type: integer `456`, expected a string"},
      {R"({"type":"time_tasks","target":"p/c","request_id":"r","tasks":[["456"]]})",
       "error: invalid length 1, expected struct TimeTask with 4 elements"},
      {R"({"type":"time_sync_run","target":"p/c","summary":{"synced":3,"failed":0,"skipped":1}})",
       "error: missing field `pulled`"},
      {R"({"type":"time_sync_run","target":"p/c","summary":[3,0,1]})",
       "error: invalid length 3, expected struct TimeSyncSummary with 4 elements"},
      {R"({"type":"time_sync_log","target":"p/c","rows":[["$T","p/c","info"]]})",
       "error: invalid length 4, expected struct TimeSyncLogRow with 5 elements"},
      {R"({"type":"time_sync_log","target":"p/c","rows":[{"at":"$T","target":"p/c","level":"warning","message":"m"}]})",
       "error: unknown variant `warning`, expected one of `info`, `warn`, `error`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// Goes through a JSON value instead of straight to text, which changes the order of keys and, for
// one field, whether an empty list appears.
TEST(TimeTrackingMessages, HandedOnAsJsonValues) {
  // Keys come out in alphabetical order at each level, so `type` moves from first to last, whereas
  // the text form keeps the order of the fields. An empty `description` is still present, while
  // the empty `tags` are left out as they are in text.
  const MessageCase cases[] = {
      {R"($E{"id":"$U","start":"$T","created_at":"$T","updated_at":"$T","links":[["azure_devops","$A","acme",1]]}})",
       R"({"entry":{"created_at":"$T","description":"","id":"$U","links":[{"account_id":"$A","id":1,"kind":"azure_devops","org":"acme"}],"removed":false,"start":"$T","updated_at":"$T"},"type":"time_entry_saved"})"},
      {R"({"type":"time_error","message":"m"})", R"({"message":"m","type":"time_error"})"},
      // An empty node list is left out of the value, where JSON text writes [].
      {R"($C[],"available":[["p","c","N",true,false]]})",
       R"({"available":[{"connector_id":"c","name":"N","plugin_id":"p","pull":false,"search":true}],"configs":[],"type":"time_connectors"})"},
  };
  expect_marked(read_and_write_value, kMarks, cases);
}

// Requests are read by a different function from the server messages above, and are compared in
// the form in which they are written again.
TEST(TimeTrackingMessages, RequestsWrittenAsSent) {
  // Output follows the order of the fields, not of the input: the full `start_timer` row gives
  // `links` first and gets it back last. Empty `tags` and `links` are dropped, so sending them
  // empty and leaving them out give the same text. An empty `owner` object is not the same as
  // none: it is kept and gains `team_shared` false. In `save_time_connector` the array has all
  // eight elements, with null holding the place of `account` so that the time lands at index 7;
  // the null is then left out.
  const MessageCase cases[] = {
      {R"({"type":"list_time_connectors"})", R"({"type":"list_time_connectors"})"},
      // A period from midnight has no fraction; a quarter second past is written with 250.
      {R"({"type":"list_time_data","from":"2026-10-19T00:00:00Z","to":"2026-10-19T00:00:01.25Z"})",
       R"({"type":"list_time_data","from":"2026-10-19T00:00:00Z","to":"2026-10-19T00:00:01.250Z"})"},
      // A leap second is written as second 60.
      {R"({"type":"list_time_data","from":"2016-12-31T23:59:60Z","to":"2016-12-31T23:59:60.5Z"})",
       R"({"type":"list_time_data","from":"2016-12-31T23:59:60Z","to":"2016-12-31T23:59:60.500Z"})"},
      {R"({"type":"start_timer","description":"d","tags":[],"links":[]})",
       R"({"type":"start_timer","description":"d"})"},
      {R"({"type":"start_timer","links":[["connector","p","c","1"]],"owner":{"account":"a"},"tags":["x"],"project_id":"$U","description":"d"})",
       R"({"type":"start_timer","description":"d","project_id":"$U","tags":["x"],"owner":{"account":"a","team_shared":false},"links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":"1"}]})"},
      {R"({"type":"import_toggl","api_token":"t","from":"$T","to":"$T","connector":"p/c"})",
       R"({"type":"import_toggl","api_token":"t","from":"$T","to":"$T","connector":"p/c"})"},
      {R"({"type":"import_toggl","api_token":"t","from":"$T","to":"$T","work_item_org":"acme","work_item_account":"$A","owner":{}})",
       R"({"type":"import_toggl","api_token":"t","from":"$T","to":"$T","owner":{"team_shared":false},"work_item_account":"$A","work_item_org":"acme"})"},
      {R"({"type":"remove_time_entry","id":"$U"})", R"({"type":"remove_time_entry","id":"$U"})"},
      {R"({"type":"stop_timer","id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"type":"search_time_tasks","target":"p/c","query":"login","request_id":"r"})",
       R"({"type":"search_time_tasks","target":"p/c","query":"login","request_id":"r"})"},
      {R"({"type":"list_time_sync_log","target":"p/c","limit":50})",
       R"({"type":"list_time_sync_log","target":"p/c","limit":50})"},
      {R"({"type":"save_time_connector","config":["p","c",true,"$U",0,30,null,"$T"]})",
       R"({"type":"save_time_connector","config":{"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","interval_minutes":0,"lookback_days":30,"updated_at":"$T"}})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

// The token must survive reading and writing, as the `import_toggl` rows above show, yet stay out
// of the text made for diagnostics.
TEST(TimeTrackingMessages, TogglTokenIsNotShownInDiagnostics) {
  // The times are spelled out because this text goes straight to the reader, with no marks
  // replaced; a "$T" here would fail as a time.
  auto m = read_client_message(
      R"({"type":"import_toggl","api_token":"secret-token","from":"2026-10-19T08:00:00Z","to":"2026-10-19T08:00:00Z"})");
  // Ends the test if the request was refused, since the next line dereferences the result.
  ASSERT_TRUE(m);
  const std::string text = diagnostic_text(*m);
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  // Keeps the check above from passing for the wrong reason: an empty text, or one without this
  // field, would not contain the token either. The name has to appear while its value does not.
  EXPECT_NE(text.find("api_token"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvel::testing
