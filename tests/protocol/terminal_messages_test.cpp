#include <string>
#include <utility>

#include "tests/protocol/message_table.h"

namespace korvel::testing {
namespace {

// In these tables "$S" stands for a session id and "$R" for a request id, in inputs and in
// expected texts alike.
std::string with_ids(std::string text) {
  const std::pair<std::string, std::string> ids[] = {
      {"$S", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"$R", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
  };
  for (const auto& [mark, id] : ids) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + id.size())) {
      text.replace(at, mark.size(), id);
    }
  }
  return text;
}

template <class F, std::size_t N>
void expect_id_cases(F&& run, const MessageCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(run(with_ids(c.input)), with_ids(c.expected)) << "input: " << c.input;
  }
}

TEST(TerminalMessages, ReadAndWrittenAgain) {
  const MessageCase cases[] = {
      // Missing "seq" reads as 0; control characters in the output survive.
      {R"({"type":"output","session_id":"$S","data":"a\u001b[0m\r\n"})",
       R"({"type":"output","session_id":"$S","seq":0,"data":"a\u001b[0m\r\n"})"},
      // Any key order; keys differing only in case and unknown nested values are skipped.
      {R"({"last_seq":7,"Session_id":1,"x":{"a":[[{}]]},"type":"resync_required","session_id":"$S"})",
       R"({"type":"resync_required","session_id":"$S","last_seq":7})"},
      {R"({"type":"output","session_id":"$S","seq":18446744073709551615,"data":""})",
       R"({"type":"output","session_id":"$S","seq":18446744073709551615,"data":""})"},
      // A boundary the node inserts on its own has no request id; it is written as null.
      {R"({"type":"pty_resize_boundary","session_id":"$S","seq":3,"rows":0,"cols":65535})",
       R"({"type":"pty_resize_boundary","session_id":"$S","seq":3,"cols":65535,"rows":0,"request_id":null})"},
      {R"({"type":"pty_resize_boundary","session_id":"$S","seq":3,"cols":80,"rows":24,"request_id":null})",
       R"({"type":"pty_resize_boundary","session_id":"$S","seq":3,"cols":80,"rows":24,"request_id":null})"},
      // The status in its single-key map form, with null or {} as the value.
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{"not_owner":null},"cols":120,"rows":36,"message":null})",
       R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"not_owner","cols":120,"rows":36,"message":null})"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{"applied":{}},"cols":1,"rows":2,"message":"ok"})",
       R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"applied","cols":1,"rows":2,"message":"ok"})"},
      {R"({"type":"claim_result","session_id":"$S","granted":false,"error":null})",
       R"({"type":"claim_result","session_id":"$S","granted":false})"},
      {R"({"type":"claim_result","session_id":"$S","granted":false,"error":"owner did not answer"})",
       R"({"type":"claim_result","session_id":"$S","granted":false,"error":"owner did not answer"})"},
      // A released claim: "claimed_by" null, no "claim_id" or "claim_holder" key.
      {R"({"type":"session_claimed","session_id":"$S","claimed_by":null,"claim_id":null,"connection_id":"c"})",
       R"({"type":"session_claimed","session_id":"$S","claimed_by":null})"},
      {R"({"type":"session_claimed","session_id":"$S","claim_holder":{"user":"u","team_shared":true},"claim_id":"c1","claimed_by":"ann"})",
       R"({"type":"session_claimed","session_id":"$S","claimed_by":"ann","claim_id":"c1","claim_holder":{"user":"u","team_shared":true}})"},
      // Only "session_id", "request_id" and "lines" are required; optional fields come back as
      // null.
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","lines":[]})",
       R"({"type":"session_history","session_id":"$S","request_id":"$R","snapshot_cols":null,"snapshot_rows":null,"last_seq":0,"lines":[],"more":false,"total_rows":null,"start_row":null,"generation":null,"terminal_modes":null})"},
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","snapshot_cols":80,"snapshot_rows":24,"last_seq":9,"lines":["a","b"],"more":true,"total_rows":100,"start_row":98,"generation":9,"terminal_modes":"\u001b[?25l"})",
       R"({"type":"session_history","session_id":"$S","request_id":"$R","snapshot_cols":80,"snapshot_rows":24,"last_seq":9,"lines":["a","b"],"more":true,"total_rows":100,"start_row":98,"generation":9,"terminal_modes":"\u001b[?25l"})"},
      {R"({"type":"session_history_page","stale":true,"lines":["x"],"total_rows":5,"start_row":2,"generation":9,"session_id":"$S"})",
       R"({"type":"session_history_page","session_id":"$S","generation":9,"start_row":2,"total_rows":5,"lines":["x"],"stale":true})"},
      // Other text forms of a UUID are written back in the plain lower-case form.
      {R"({"type":"attached","session_id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
       R"({"type":"attached","session_id":"$S"})"},
      {R"({"type":"detached","session_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"type":"detached","session_id":"$S"})"},
      {R"({"type":"attached","session_id":"67e5504410b1426f9247bb680e5fe0c8"})",
       R"({"type":"attached","session_id":"$S"})"},
      // Array forms: defaulted fields take their default only where the array has run out.
      {R"(["output","$S",4,"x"])", R"({"type":"output","session_id":"$S","seq":4,"data":"x"})"},
      {R"(["pty_resize_boundary","$S",1,80,24])",
       R"({"type":"pty_resize_boundary","session_id":"$S","seq":1,"cols":80,"rows":24,"request_id":null})"},
      {R"(["session_claimed","$S"])",
       R"({"type":"session_claimed","session_id":"$S","claimed_by":null})"},
      {R"(["pty_resize_result","$S","$R",{"unchanged":null},80,24])",
       R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"unchanged","cols":80,"rows":24,"message":null})"},
      {R"(["session_history","$S","$R",null,null,4,["a"],true,null,null,null,null])",
       R"({"type":"session_history","session_id":"$S","request_id":"$R","snapshot_cols":null,"snapshot_rows":null,"last_seq":4,"lines":["a"],"more":true,"total_rows":null,"start_row":null,"generation":null,"terminal_modes":null})"},
  };
  expect_id_cases(read_and_write, cases);
}

TEST(TerminalMessages, ReadErrors) {
  const MessageCase cases[] = {
      {R"({"type":"output","session_id":"$S","seq":1})", "error: missing field `data`"},
      {R"({"type":"output","session_id":"$S","seq":null,"data":"x"})",
       "error: invalid type: null, expected u64"},
      {R"({"type":"output","session_id":"$S","data":[104,105]})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type":"attached","Session_id":"$S"})", "error: missing field `session_id`"},
      {R"({"type":"pty_resize_boundary","session_id":"$S","cols":80,"rows":24})",
       "error: missing field `seq`"},
      // The first missing field in declaration order is named.
      {R"({"type":"pty_resize_result","request_id":"$R","status":"applied","rows":1})",
       "error: missing field `session_id`"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","cols":1,"rows":1})",
       "error: missing field `status`"},
      // A repeated key fails even when both values are equal, and before the second is read.
      {R"({"type":"detached","session_id":"$S","session_id":"$S"})",
       "error: duplicate field `session_id`"},
      {R"({"type":"output","session_id":"$S","session_id":5,"data":"x"})",
       "error: duplicate field `session_id`"},
      {R"({"type":"claim_result","session_id":"$S","granted":false,"error":null,"error":"e"})",
       "error: duplicate field `error`"},
      // Widths are exact.
      {R"({"type":"pty_resize_boundary","session_id":"$S","seq":1,"cols":70000,"rows":24})",
       "error: invalid value: integer `70000`, expected u16"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"failed","cols":1,"rows":65536})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"pty_resize_boundary","session_id":"$S","seq":1,"cols":80,"rows":-1})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"type":"resync_required","session_id":"$S","last_seq":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"output","session_id":"$S","seq":1.0,"data":"x"})",
       "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"output","session_id":"$S","seq":"12","data":"x"})",
       "error: invalid type: string \"12\", expected u64"},
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","snapshot_cols":65536,"lines":[]})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"claim_result","session_id":"$S","granted":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"claim_result","session_id":"$S","granted":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      // The status: exact lower-case names, or one key with null or {}.
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"Applied","cols":1,"rows":1})",
       "error: unknown variant `Applied`, expected one of `applied`, `unchanged`, `not_owner`, "
       "`not_found`, `failed`"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{"ok":null},"cols":1,"rows":1})",
       "error: unknown variant `ok`, expected one of `applied`, `unchanged`, `not_owner`, "
       "`not_found`, `failed`"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{},"cols":1,"rows":1})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{"applied":null,"failed":null},"cols":1,"rows":1})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":{"applied":1},"cols":1,"rows":1})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":0,"cols":1,"rows":1})",
       "error: invalid type: integer `0`, expected string or map"},
      // UUIDs.
      {R"({"type":"attached","session_id":12})",
       "error: invalid type: integer `12`, expected a formatted UUID string"},
      {R"({"type":"session_history","session_id":"$S","request_id":"abc","lines":[]})",
       "error: UUID parsing failed: invalid length: found 3"},
      {R"({"type":"detached","session_id":"67e55044-10b1-426f-9247-bb680e5fe0cx"})",
       "error: UUID parsing failed: invalid character: found `x` at 35"},
      {R"({"type":"session_claimed","session_id":"$S","claim_holder":5})",
       "error: invalid type: integer `5`, expected struct ClientIdentity"},
      // History.
      {R"({"type":"session_history","session_id":"$S","request_id":"$R"})",
       "error: missing field `lines`"},
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","lines":[],"more":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","lines":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"session_history_page","session_id":"$S","generation":1,"start_row":0,"total_rows":1,"lines":[]})",
       "error: missing field `stale`"},
      {R"({"type":"session_history_page","session_id":"$S","generation":1,"start_row":0,"total_rows":1,"lines":[],"stale":null})",
       "error: invalid type: null, expected a boolean"},
      // Array forms.
      {R"(["output","$S"])",
       "error: invalid length 2, expected struct variant ServerMessage::Output with 3 elements"},
      {R"(["attached"])",
       "error: invalid length 0, expected struct variant ServerMessage::Attached with 1 element"},
      {R"(["detached","$S",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["pty_resize_boundary","$S",1,80,24,null,1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["pty_resize_result","$S","$R","applied",1])",
       "error: invalid length 4, expected struct variant ServerMessage::PtyResizeResult with 6 "
       "elements"},
      {R"(["session_history","$S","$R",null])",
       "error: invalid length 3, expected struct variant ServerMessage::SessionHistory with 11 "
       "elements"},
      {R"(["session_history","$S","$R",null,null])",
       "error: invalid length 5, expected struct variant ServerMessage::SessionHistory with 11 "
       "elements"},
      {R"(["session_history","$S","$R",null,null,4,["a"],true])",
       "error: invalid length 10, expected struct variant ServerMessage::SessionHistory with 11 "
       "elements"},
      {R"(["session_history","$S","$R",null,null,4,["a"],true,null,null])",
       "error: invalid length 10, expected struct variant ServerMessage::SessionHistory with 11 "
       "elements"},
  };
  expect_id_cases(read_and_write, cases);
}

TEST(TerminalMessages, DiagnosticText) {
  const MessageCase cases[] = {
      {R"({"type":"output","session_id":"$S","seq":2,"data":"a\u001b[0m\n"})",
       R"(Output { session_id: $S, seq: 2, data: "a\u{1b}[0m\n" })"},
      {R"({"type":"pty_resize_result","session_id":"$S","request_id":"$R","status":"not_owner","cols":80,"rows":24})",
       "PtyResizeResult { session_id: $S, request_id: $R, status: NotOwner, cols: 80, rows: 24, "
       "message: None }"},
      {R"({"type":"session_claimed","session_id":"$S","claimed_by":null})",
       "SessionClaimed { session_id: $S, claimed_by: None, claim_id: None, claim_holder: None }"},
      {R"({"type":"session_claimed","session_id":"$S","claimed_by":"ann","claim_id":"c1","claim_holder":{"user":"u"}})",
       "SessionClaimed { session_id: $S, claimed_by: Some(\"ann\"), claim_id: Some(\"c1\"), "
       "claim_holder: Some(ClientIdentity { device: None, account: None, user: Some(\"u\"), "
       "team_shared: false }) }"},
      {R"({"type":"session_history","session_id":"$S","request_id":"$R","lines":["x"],"more":true,"generation":4})",
       R"(SessionHistory { session_id: $S, request_id: $R, snapshot_cols: None, snapshot_rows: None, last_seq: 0, lines: ["x"], more: true, total_rows: None, start_row: None, generation: Some(4), terminal_modes: None })"},
  };
  expect_id_cases(read_and_diag, cases);
}

TEST(TerminalMessages, RequestsWrittenAsSent) {
  const MessageCase cases[] = {
      // "rows" before "cols" in the request.
      {R"({"type":"resize_pty","cols":120,"rows":36,"session_id":"$S","request_id":"$R"})",
       R"({"type":"resize_pty","session_id":"$S","request_id":"$R","rows":36,"cols":120})"},
      {R"({"type":"resize_pty","session_id":"$S","request_id":"$R","rows":36,"cols":120,"connection_id":"c"})",
       R"({"type":"resize_pty","session_id":"$S","request_id":"$R","rows":36,"cols":120,"connection_id":"c"})"},
      // Input bytes as integers, not base64; an empty input is an empty array.
      {R"({"type":"send_pty_input","session_id":"$S","data":[27,91]})",
       R"({"type":"send_pty_input","session_id":"$S","data":[27,91]})"},
      {R"({"type":"send_pty_input","session_id":"$S","data":[],"connection_id":"c"})",
       R"({"type":"send_pty_input","session_id":"$S","data":[],"connection_id":"c"})"},
      {R"({"type":"send_pty_input","session_id":"$S","data":[256]})",
       "error: invalid value: integer `256`, expected u8"},
      // Without connection id and holder; the empty reclaim list is still written.
      {R"({"type":"claim_session","session_id":"$S","reclaim_connection_ids":[],"force":false})",
       R"({"type":"claim_session","session_id":"$S","client_name":null,"reclaim_connection_ids":[],"force":false})"},
      {R"({"type":"claim_session","session_id":"$S","client_name":"n","connection_id":"c","reclaim_connection_ids":["a"],"force":true,"holder":{"device":"d","team_shared":false}})",
       R"({"type":"claim_session","session_id":"$S","client_name":"n","connection_id":"c","reclaim_connection_ids":["a"],"force":true,"holder":{"device":"d","team_shared":false}})"},
      {R"({"type":"subscribe_output","session_id":"$S"})",
       R"({"type":"subscribe_output","session_id":"$S","from_seq":null})"},
      {R"({"type":"get_session_history","session_id":"$S","request_id":"$R","tail_rows":200})",
       R"({"type":"get_session_history","session_id":"$S","request_id":"$R","limit":null,"client_cols":null,"tail_rows":200})"},
      {R"({"type":"get_session_history_page","max_rows":50,"before_row":100,"generation":9,"session_id":"$S"})",
       R"({"type":"get_session_history_page","session_id":"$S","client_cols":null,"generation":9,"before_row":100,"max_rows":50})"},
      {R"({"type":"get_session_history_page","session_id":"$S","generation":9,"before_row":100})",
       "error: missing field `max_rows`"},
  };
  expect_id_cases(read_and_write_client, cases);
}

}  // namespace
}  // namespace korvel::testing
