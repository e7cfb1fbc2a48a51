/*
 * Reads report requests, server messages and report records from JSON, writes them again and
 * compares the result with an exact text or error. Requests go through one reader and server
 * messages through another, while a report on its own is read by its type name. The front end's
 * filter takes a different road: its text is first parsed into a JSON value and the filter is then
 * read from that value. The tables share one set of marks for reports, ids and times, except the
 * filter's, which spells its texts out.
 */
#include <string>
#include <string_view>
#include <utility>

#include "protocol/codec/entry.h"
#include "protocol/messages.h"
#include "protocol/reports.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$REP" is a report with only its ten required keys and "$ROUT" that report written again;
// "$P", "$A" and "$S" are ids; "$AT" is a time.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$REP",
     R"({"id":"$P","source":"system","level":"error","title":"t","body":"b","attachments":[],)"
     R"("created_at":"$AT","updated_at":"$AT","read":false,"pinned":true})"},
    {"$ROUT",
     R"({"id":"$P","node_id":null,"project_id":null,"task_id":null,"task_name":null,"run_id":null,)"
     R"("session_id":null,"source":"system","level":"error","title":"t","body":"b","attachments":[],)"
     R"("tags":[],"created_at":"$AT","updated_at":"$AT","read":false,"pinned":true,"archived":false,)"
     R"("agent_id":null,"agent":null,"posted_to":[]})"},
    {"$P", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$AT", "2025-01-15T10:30:00Z"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$S", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
};

// Optional keys left out of a request come back as null, so the written form shows the full shape
// of each request whatever the sender gave.
TEST(ReportMessages, RequestsWriteEveryKey) {
  // Null and false are kept apart in `set_report_state`: only `pinned` is given, so `read` and
  // `archived` are null, not false. The filter's flags have no such third state and default to
  // false. A time with an offset is turned into UTC, so 12:30 at +02:00 is written as 10:30Z,
  // which is "$AT". In the settings, `accept_chat_messages` is read as an older name and written
  // as `accept_agent_messages`. The `"n"` in the reply shows that its node id need not be a UUID.
  const MessageCase cases[] = {
      {R"({"type":"list_report_tags"})", R"({"type":"list_report_tags"})"},
      {R"({"type":"post_report","title":"t","body":"b","level":"info","tags":[]})",
       R"({"type":"post_report","title":"t","body":"b","level":"info","task_id":null,"run_id":null,)"
       R"("session_id":null,"project_id":null,"tags":[],"agent":null})"},
      {R"({"type":"post_report","title":"t","body":"b","level":"success","tags":["x"],)"
       R"("agent":{"provider":"codex","conversation_id":"c"}})",
       R"({"type":"post_report","title":"t","body":"b","level":"success","task_id":null,"run_id":null,)"
       R"("session_id":null,"project_id":null,"tags":["x"],)"
       R"("agent":{"provider":"codex","conversation_id":"c","working_dir":null,"run_as_user":null}})"},
      {R"({"type":"set_report_state","report_id":"$P","pinned":true})",
       R"({"type":"set_report_state","report_id":"$P","read":null,"pinned":true,"archived":null,"tags":null,)"
       R"("agent_id":null,"node_id":null})"},
      // The empty filter, and a time cursor written in UTC.
      {R"({"type":"list_reports","filter":{},"limit":50})",
       R"({"type":"list_reports","filter":{"task_id":null,"project_id":null,"node_id":null,"levels":[],)"
       R"("source":null,"tag":null,"query":null,"since":null,"unread_only":false,"pinned_only":false,)"
       R"("archived":false},"before":null,"limit":50})"},
      {R"({"type":"list_reports","filter":{"levels":["warning","error"],"source":"agent","since":"$AT",)"
       R"("unread_only":true,"task_id":"$S"},"before":"2025-01-15T12:30:00+02:00","limit":1})",
       R"({"type":"list_reports","filter":{"task_id":"$S","project_id":null,"node_id":null,)"
       R"("levels":["warning","error"],"source":"agent","tag":null,"query":null,"since":"$AT",)"
       R"("unread_only":true,"pinned_only":false,"archived":false},"before":"$AT","limit":1})"},
      {R"({"type":"mark_reports_read","filter":{"archived":true}})",
       R"({"type":"mark_reports_read","filter":{"task_id":null,"project_id":null,"node_id":null,"levels":[],)"
       R"("source":null,"tag":null,"query":null,"since":null,"unread_only":false,"pinned_only":false,)"
       R"("archived":true}})"},
      // The settings of an agent that continues a report: every key, null where unset.
      {R"({"type":"continue_report_in_agent","report_id":"$P","title":"t","settings":{"accept_chat_messages":false},)"
       R"("text":"go"})",
       R"({"type":"continue_report_in_agent","report_id":"$P","title":"t","settings":{"pinned_node_id":null,)"
       R"("model":null,"permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,)"
       R"("accept_agent_messages":false},"text":"go","node_id":null})"},
      {R"({"type":"read_report_attachment_chunk","request_id":"r1","report_id":"$P","attachment_id":"$A",)"
       R"("offset":0,"len":65536})",
       R"({"type":"read_report_attachment_chunk","request_id":"r1","report_id":"$P","attachment_id":"$A",)"
       R"("offset":0,"len":65536,"node_id":null})"},
      {R"({"type":"update_report","report_id":"$P","level":"warning"})",
       R"({"type":"update_report","report_id":"$P","title":null,"body":null,"level":"warning","tags":null,"node_id":null})"},
      {R"({"type":"add_report_attachment","report_id":"$P","name":"a.png","mime":"image/png","upload_id":"$A"})",
       R"({"type":"add_report_attachment","report_id":"$P","name":"a.png","mime":"image/png","upload_id":"$A","node_id":null})"},
      {R"({"type":"reply_to_report_in_session","report_id":"$P","text":"ok","node_id":"n"})",
       R"({"type":"reply_to_report_in_session","report_id":"$P","text":"ok","node_id":"n"})"},
      {R"({"type":"delete_report","report_id":"$P"})",
       R"({"type":"delete_report","report_id":"$P","node_id":null})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

// Server messages may also come as a list, the type first and the fields after it in order. Unset
// fields are not treated alike on writing: `report_reply_result` leaves out a null session or
// error, while `reports_read` writes its `node_id` as null.
TEST(ReportMessages, ReadAndHandedOn) {
  // Ids are normalized: 32 upper-case digits without hyphens are read and written back as "$P".
  // The numbers sit at their limits, 4294967295 for a 32-bit count and 18446744073709551615 for a
  // 64-bit offset. That offset stands beside a total of 0, so the two are read independently of
  // each other. `YWJj` is base64 for the three bytes `abc`, which matches its total of 3.
  const MessageCase cases[] = {
      {R"({"type":"report_posted","report":$REP})", R"({"type":"report_posted","report":$ROUT})"},
      {R"({"type":"report_upserted","report":$REP})",
       R"({"type":"report_upserted","report":$ROUT})"},
      {R"({"type":"report_list","reports":[$REP],"unread_count":4294967295})",
       R"({"type":"report_list","reports":[$ROUT],"unread_count":4294967295})"},
      // Neither session nor error: the type and the id alone.
      {R"({"type":"report_reply_result","report_id":"$P","session_id":null,"error":null})",
       R"({"type":"report_reply_result","report_id":"$P"})"},
      {R"(["report_reply_result","$P"])", R"({"type":"report_reply_result","report_id":"$P"})"},
      {R"(["report_reply_result","$P","$S"])",
       R"({"type":"report_reply_result","report_id":"$P","session_id":"$S"})"},
      {R"({"type":"report_reply_result","error":"session ended","report_id":"$P"})",
       R"({"type":"report_reply_result","report_id":"$P","error":"session ended"})"},
      {R"({"type":"report_deleted","report_id":"$P"})",
       R"({"type":"report_deleted","report_id":"$P"})"},
      {R"({"type":"reports_read","report_ids":[]})",
       R"({"type":"reports_read","node_id":null,"report_ids":[]})"},
      {R"({"type":"reports_read","node_id":"$S","report_ids":["0B1C2D3E4F5046178899AABBCCDDEEFF"]})",
       R"({"type":"reports_read","node_id":"$S","report_ids":["$P"]})"},
      {R"({"type":"report_tags","tags":["a",""]})", R"({"type":"report_tags","tags":["a",""]})"},
      {R"({"type":"report_attachment_chunk","request_id":"r","offset":18446744073709551615,"total":0,)"
       R"("mime":"text/plain","data":""})",
       R"({"type":"report_attachment_chunk","request_id":"r","offset":18446744073709551615,"total":0,)"
       R"("mime":"text/plain","data":""})"},
      {R"(["report_attachment_chunk","r",0,3,"text/plain","YWJj"])",
       R"({"type":"report_attachment_chunk","request_id":"r","offset":0,"total":3,"mime":"text/plain","data":"YWJj"})"},
      {R"({"type":"report_attachment_chunk_error","request_id":"r","message":"gone"})",
       R"({"type":"report_attachment_chunk_error","request_id":"r","message":"gone"})"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// A bad value is reported as soon as it is read, a missing field only once the message ends. That
// is why a `report_list` with a count of -1 complains about the number and not about the absent
// `reports`.
TEST(ReportMessages, ReadErrors) {
  // List lengths leave out the type name, so `["report_upserted",$REP,1]` has length 2. Both short
  // `reports_read` lists report length 1, since an absent `node_id` still takes its position as
  // null. An empty session id is an error where null would mean none. `YWJ` lacks its padding;
  // `YWJ=` has it, but three symbols carry 18 bits for two bytes, and the two spare bits of `J`
  // (001001) are not zero, so byte 74 at offset 2 is refused.
  const MessageCase cases[] = {
      {R"({"type":"report_posted"})", "error: missing field `report`"},
      {R"(["report_posted"])",
       "error: invalid length 0, expected struct variant ServerMessage::ReportPosted with 1 "
       "element"},
      {R"(["report_upserted",$REP,1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"report_reply_result"})", "error: missing field `report_id`"},
      {R"({"type":"report_reply_result","report_id":"$P","session_id":""})",
       "error: UUID parsing failed: invalid length: found 0"},
      {R"({"type":"report_reply_result","report_id":"$P","error":false})",
       "error: invalid type: boolean `false`, expected a string"},
      {R"(["reports_read","$S"])",
       "error: invalid length 1, expected struct variant ServerMessage::ReportsRead with 2 "
       "elements"},
      {R"(["reports_read"])",
       "error: invalid length 1, expected struct variant ServerMessage::ReportsRead with 2 "
       "elements"},
      {R"({"type":"reports_read","report_ids":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"({"type":"report_tags","tags":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"report_list"})", "error: missing field `reports`"},
      {R"({"type":"report_list","reports":[]})", "error: missing field `unread_count`"},
      {R"({"type":"report_list","unread_count":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"report_list","unread_count":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"report_list","unread_count":1.0})",
       "error: invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"report_attachment_chunk","request_id":7})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"report_attachment_chunk","offset":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"report_attachment_chunk","data":"YWJ"})", "error: Invalid padding"},
      {R"({"type":"report_attachment_chunk","data":"YWJ="})",
       "error: Invalid last symbol 74, offset 2."},
      {R"({"type":"report_attachment_chunk","request_id":"r","offset":0,"total":0,"data":""})",
       "error: missing field `mime`"},
      {R"(["report_attachment_chunk","r",0,0,"m","",1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"report_attachment_chunk_error","message":"m"})",
       "error: missing field `request_id`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(ReportRecords, Report) {
  // The old and current names fill one field, so giving both is a duplicate even when the ids are
  // equal. Optional does not mean nullable: `tags` and `archived` may be absent but not null,
  // whereas `attachments` must be given even if empty. `["$P"]` reports length 7 because the six
  // optional fields after the id are filled before the source is found missing; with the source
  // given, the level is missed at 8. An attachment has no optional fields, so three elements
  // report 3.
  const MessageCase cases[] = {
      {"$REP", "$ROUT"},
      // The older key of the linked agent is written under the current one.
      {R"({"id":"$P","source":"agent","level":"info","title":"t","body":"b","created_at":"$AT",)"
       R"("updated_at":"$AT","read":true,"pinned":false,"chat_id":"$A","tags":["x"],"posted_to":["$S"],)"
       R"("attachments":[["$S","f.txt","text/plain",4294967296]],"agent":["claude","conv"],"archived":true})",
       R"({"id":"$P","node_id":null,"project_id":null,"task_id":null,"task_name":null,"run_id":null,)"
       R"("session_id":null,"source":"agent","level":"info","title":"t","body":"b",)"
       R"("attachments":[{"id":"$S","name":"f.txt","mime":"text/plain","size":4294967296}],"tags":["x"],)"
       R"("created_at":"$AT","updated_at":"$AT","read":true,"pinned":false,"archived":true,"agent_id":"$A",)"
       R"("agent":{"provider":"claude","conversation_id":"conv","working_dir":null,"run_as_user":null},)"
       R"("posted_to":["$S"]})"},
      {R"({"chat_id":"$A","agent_id":"$A"})", "error: duplicate field `agent_id`"},
      {R"({"id":"$P","source":"system","level":"error","title":"t","body":"b","attachments":[],)"
       R"("created_at":"$AT","updated_at":"$AT","pinned":true})",
       "error: missing field `read`"},
      {R"({"id":"$P","source":"system","level":"error","title":"t","body":"b",)"
       R"("created_at":"$AT","updated_at":"$AT","read":false,"pinned":true})",
       "error: missing field `attachments`"},
      {R"({"tags":null})", "error: invalid type: null, expected a sequence"},
      {R"({"archived":null})", "error: invalid type: null, expected a boolean"},
      {R"({"level":"warn"})",
       "error: unknown variant `warn`, expected one of `info`, `success`, `warning`, `error`"},
      {R"({"source":"user"})", "error: unknown variant `user`, expected `agent` or `system`"},
      {R"({"agent":{"provider":"copilot"}})",
       "error: unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, "
       "`openrouter`"},
      {R"({"attachments":[{"id":"$S","name":"f","size":-1}]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"attachments":[{"id":"$S","name":"f","size":0}]})", "error: missing field `mime`"},
      {R"({"attachments":[["$S","f","m"]]})",
       "error: invalid length 3, expected struct ReportAttachment with 4 elements"},
      {R"(["$P"])", "error: invalid length 7, expected struct Report with 21 elements"},
      {R"(["$P",null,null,null,null,null,null,"agent"])",
       "error: invalid length 8, expected struct Report with 21 elements"},
  };
  expect_marked(read_as("Report"), kMarks, cases);
}

// The filter of the front end's report commands, read from the argument's JSON value.
std::string filter_from_value(const std::string& text) {
  // Both steps can fail, and each failure becomes text starting with "error: ", so one table can
  // hold good and bad inputs. Text that is not JSON stops here, before the filter is looked at.
  auto value = json::parse_value(text);
  if (!value) return "error: " + value.error().to_string();
  // This reader works on a parsed value and words some errors in its own way: too many elements
  // are "expected fewer elements in array", where the message reader says "elements in sequence".
  auto filter = codec::read_from_json_value<proto::ReportFilter>(*value);
  if (!filter) return "error: " + filter.error().message;
  return codec::to_json_text(*filter);
}

// Every field of the filter has a default, so an empty object and an empty list both give the
// empty filter, and a list may stop early.
TEST(ReportRecords, FilterFromFrontEndValue) {
  const std::string empty =
      R"({"task_id":null,"project_id":null,"node_id":null,"levels":[],"source":null,"tag":null,)"
      R"("query":null,"since":null,"unread_only":false,"pinned_only":false,"archived":false})";
  // The list with six elements sets the levels, source and tag by position and leaves the last
  // five fields at their defaults; `{"system":null}` is read as the source `"system"`. Twelve
  // elements are one more than the eleven fields. `before` belongs to the `list_reports` request
  // and not to the filter, so here it is ignored as an unknown key. `tag` may be null, `levels`
  // may not.
  const MessageCase cases[] = {
      {"{}", empty},
      {"[]", empty},
      {R"({"levels":[],"tag":null,"before":"2025-01-15T10:30:00Z"})", empty},
      {R"([null,null,null,["info"],{"system":null},"t"])",
       R"({"task_id":null,"project_id":null,"node_id":null,"levels":["info"],"source":"system","tag":"t",)"
       R"("query":null,"since":null,"unread_only":false,"pinned_only":false,"archived":false})"},
      {R"([null,null,null,[],null,null,null,null,false,false,false,1])",
       "error: invalid length 12, expected fewer elements in array"},
      {R"({"levels":null})", "error: invalid type: null, expected a sequence"},
      {R"({"archived":null})", "error: invalid type: null, expected a boolean"},
      {R"({"levels":["debug"]})",
       "error: unknown variant `debug`, expected one of `info`, `success`, `warning`, `error`"},
      {R"({"source":"user"})", "error: unknown variant `user`, expected `agent` or `system`"},
      {R"({"since":1})",
       "error: invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
      {R"("all")", R"(error: invalid type: string "all", expected struct ReportFilter)"},
  };
  expect_cases(filter_from_value, cases);
}

}  // namespace
}  // namespace korvel::testing
