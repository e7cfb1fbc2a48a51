/*
 * Runs tables of JSON texts through the message readers and compares the result with an exact
 * expected text. Replies from a node go through read_and_write or read_and_diag, requests from a
 * client through the variants ending in _client. The write cases fix which absent fields stay as
 * null and which disappear, and the diagnostic cases fix what a message looks like as readable
 * text with its tokens hidden. A failed read is compared the same way, as "error: " and the
 * message, so a change of wording or field order shows up here. The tests share no state and can
 * run in any order.
 */
#include "tests/protocol/message_table.h"

namespace korvel::testing {
namespace {

// A message of an unknown type is not an error: it becomes unknown and its payload is dropped, so
// messages added later can still be read. The type has to match in case, which makes Keepalive_ack
// unknown too.
TEST(ConnectionMessages, ReadAndWrittenAgain) {
  // Absent fields are treated field by field. auth_result writes message, daemon_version and
  // platform as null but leaves out node_name and cluster_token, even when the input has a null
  // for them. A failure's kind may also be given as an index from zero: 3 counts not_enabled,
  // weak, expired, locked and so needs until_ms, which weak drops. Session ids in capitals are
  // written in lower case.
  const MessageCase cases[] = {
      {R"({"node_id":"x","type":"identity_proof","node_proof":"y"})",
       R"({"type":"identity_proof","node_id":"x","node_proof":"y"})"},
      {R"({"type":"auth_result","success":true})",
       R"({"type":"auth_result","success":true,"message":null,"daemon_version":null,"platform":null})"},
      {R"({"type":"auth_result","success":false,"node_name":"n","cluster_token":null,"extra":[1]})",
       R"({"type":"auth_result","success":false,"message":null,"daemon_version":null,"platform":null,"node_name":"n"})"},
      {R"({"type":"pair_result","success":false,"failure":{"until_ms":5,"kind":"locked"}})",
       R"({"type":"pair_result","success":false,"failure":{"kind":"locked","until_ms":5}})"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"weak","until_ms":5}})",
       R"({"type":"pair_result","success":false,"failure":{"kind":"weak"}})"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":3,"until_ms":5}})",
       R"({"type":"pair_result","success":false,"failure":{"kind":"locked","until_ms":5}})"},
      {R"({"type":"pairing_secret_set","status":{"state":"active"}})",
       R"({"type":"pairing_secret_set","status":{"state":"active","kind":null,"single_use":false,"created_at":null,"expires_at":null,"locked_until":null}})"},
      {R"({"type":"identity_proof","node_id":"a","node_proof":"b","cluster_proof":null})",
       R"({"type":"identity_proof","node_id":"a","node_proof":"b"})"},
      {R"({"type":"keepalive_ack","extra":1})", R"({"type":"keepalive_ack"})"},
      {R"({"type":"Keepalive_ack"})", R"({"type":"unknown"})"},
      {R"({"type":"some_future_message","payload":{"a":[1,{"b":null}]}})", R"({"type":"unknown"})"},
      {R"({"type":"error","message":"m","code":7})", R"({"type":"error","message":"m"})"},
      {R"(["error","m"])", R"({"type":"error","message":"m"})"},
      {R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"m","session_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"}})",
       R"({"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"m","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})"},
  };
  expect_cases(read_and_write, cases);
}

// Only an unknown message type is tolerated; an unknown kind, level or failure inside a known
// message fails the whole message.
TEST(ConnectionMessages, ReadErrors) {
  // Errors about the tag or the text around the message carry a position, errors about a message's
  // own fields do not. In {"message":"m"} the missing type is noticed at the closing brace, column
  // 15; the second type ends at column 22; and the stray object begins at column 32, after 30
  // characters and a space. The numbers just outside the range are tested as well: failure index
  // 6, when the six kinds end at 5, and 4294967296 iterations, one more than a u32 holds.
  const MessageCase cases[] = {
      {R"({"type":"error"})", "error: missing field `message`"},
      {R"({"message":"m"})", "error: missing field `type` at line 1 column 15"},
      {R"({"type":"error","type":"error","message":"m"})",
       "error: duplicate field `type` at line 1 column 22"},
      {R"({"type":5})",
       "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"error","message":"m"} {})", "error: trailing characters at line 1 column 32"},
      {R"({"type":"error","message":"m","message":"n"})", "error: duplicate field `message`"},
      {R"({"type":"pair_challenge","kind":"generated","salt":"s","server_nonce":"n"})",
       "error: missing field `iterations`"},
      {R"({"type":"pair_challenge","kind":"other","salt":"s","iterations":1,"server_nonce":"n"})",
       "error: unknown variant `other`, expected `generated` or `custom`"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"nope"}})",
       "error: unknown variant `nope`, expected one of `not_enabled`, `weak`, `expired`, `locked`, "
       "`invalid_proof`, `malformed`"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":6}})",
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"type":"pair_result","success":false,"failure":{"until_ms":5}})",
       "error: missing field `kind`"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"weak","kind":"weak"}})",
       "error: duplicate field `kind`"},
      {R"({"type":"pair_result","success":false,"failure":["locked"]})",
       "error: invalid length 0, expected struct variant PairFailure::Locked with 1 element"},
      {R"({"type":"pair_result","success":false,"failure":["weak",1]})",
       "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"pairing_secret_set","status":{"single_use":true}})",
       "error: missing field `state`"},
      {R"({"type":"client_notice","notice":{"level":"error","code":"output_lagged","message":"m"}})",
       "error: unknown variant `error`, expected `info` or `warning`"},
      {R"(["error"])",
       "error: invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
      {R"(["error","m",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"pair_challenge","kind":"custom","salt":"s","iterations":4294967296,"server_nonce":"n"})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"auth_result","success":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
  };
  // Lengths count the elements after the tag, so ["error"] has length 0 and ["error","m",1] has
  // length 2. The same holds for the nested failure: ["locked"] lacks its until_ms, and ["weak",1]
  // has one element where none is allowed.
  expect_cases(read_and_write, cases);
}

// Pairing replies: every field of pair_result after `success` may be left off the end of the
// array form; the challenge needs all four; the node's id is text, not a UUID.
TEST(ConnectionMessages, PairingReplies) {
  // The array order after the tag is success, failure, server_proof, node_id, token,
  // cluster_token. So in ["pair_result",false,null,"p"] the null stands for the failure and p is
  // the server's proof; without the null, p would be read as the failure. Two null failures still
  // count as a duplicate, because the message is read from text and repeated keys are not merged
  // first.
  const MessageCase cases[] = {
      {R"(["pair_result",true])", R"({"type":"pair_result","success":true})"},
      {R"(["pair_result",false,null,"p"])",
       R"({"type":"pair_result","success":false,"server_proof":"p"})"},
      {R"(["pair_result"])",
       "error: invalid length 0, expected struct variant ServerMessage::PairResult with 6 "
       "elements"},
      {R"(["pair_result",true,null,null,null,null,null,null])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"pair_result","success":true,"failure":null,"node_id":"node a","token":"t"})",
       R"({"type":"pair_result","success":true,"node_id":"node a","token":"t"})"},
      {R"({"type":"pair_result","success":true,"failure":null,"failure":null})",
       "error: duplicate field `failure`"},
      {R"({"type":"pair_challenge","kind":{"generated":null},"salt":"s","iterations":0,"server_nonce":"n"})",
       R"({"type":"pair_challenge","kind":"generated","salt":"s","iterations":0,"server_nonce":"n"})"},
      {R"({"type":"pair_challenge","kind":"Generated","salt":"s","iterations":1,"server_nonce":"n"})",
       "error: unknown variant `Generated`, expected `generated` or `custom`"},
      {R"({"type":"pair_challenge","kind":{"generated":1},"salt":"s","iterations":1,"server_nonce":"n"})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"pair_challenge","kind":{},"salt":"s","iterations":1,"server_nonce":"n"})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"pair_challenge","kind":"custom","salt":"s","iterations":600000.0,"server_nonce":"n"})",
       "error: invalid type: floating point `600000.0`, expected u32"},
      {R"(["pair_challenge","custom","s"])",
       "error: invalid length 2, expected struct variant ServerMessage::PairChallenge with 4 "
       "elements"},
  };
  // The iterations need an integer as written: 600000.0 is refused although it is a whole number,
  // while 0 is read, since no lower limit is applied at this point. A kind in object form has to
  // have exactly one key with null as its value, so {} and {"generated":1} both fail.
  expect_cases(read_and_write, cases);
}

// The node's proofs name it by text, not by UUID; the cluster's proof may be left off the end.
TEST(ConnectionMessages, IdentityProofAndRedirect) {
  // The length error names three elements although two are enough. That number counts all fields,
  // the optional cluster_proof included, so it is no guide to how short an array may be. With only
  // node_id given, node_proof at index 1 is the gap, hence length 1.
  const MessageCase cases[] = {
      {R"(["identity_proof","node-a","p"])",
       R"({"type":"identity_proof","node_id":"node-a","node_proof":"p"})"},
      {R"(["identity_proof","node-a","p","c"])",
       R"({"type":"identity_proof","node_id":"node-a","node_proof":"p","cluster_proof":"c"})"},
      {R"(["identity_proof","node-a"])",
       "error: invalid length 1, expected struct variant ServerMessage::IdentityProof with 3 "
       "elements"},
      {R"({"type":"identity_proof","node_proof":"p"})", "error: missing field `node_id`"},
      {R"({"type":"redirect","leader_address":"10.0.0.1:9178"})",
       R"({"type":"redirect","leader_address":"10.0.0.1:9178"})"},
      {R"({"type":"redirect","leader_address":5})",
       "error: invalid type: integer `5`, expected a string"},
  };
  expect_cases(read_and_write, cases);
}

// Errors, refusals and notices that a node sends on its own, and the failure answer to a
// session activity request.
TEST(ConnectionMessages, ErrorsRefusalsAndNotices) {
  const MessageCase cases[] = {
      {R"({"type":"error","message":""})", R"({"type":"error","message":""})"},
      {R"({"type":"error","message":null})", "error: invalid type: null, expected a string"},
      {R"({"type":"error","mess\u0061ge":"m"})", R"({"type":"error","message":"m"})"},
      {R"({"type":"error","Message":"m"})", "error: missing field `message`"},
      {R"({"message":"m","type":"unsupported_request","request_type":"fly"})",
       R"({"type":"unsupported_request","request_type":"fly","message":"m"})"},
      {R"({"type":"unsupported_request","request_type":"a","request_type":"a","message":"m"})",
       "error: duplicate field `request_type`"},
      {R"({"type":"unsupported_request"})", "error: missing field `request_type`"},
      {R"(["unsupported_request","fly"])",
       "error: invalid length 1, expected struct variant ServerMessage::UnsupportedRequest with 2 "
       "elements"},
      {R"({"type":"client_notice","notice":{"level":"info","code":"disk_full","message":"m"}})",
       "error: unknown variant `disk_full`, expected one of `cluster_owner_lookup`, "
       "`output_lagged`, `output_backpressure`"},
      {R"({"type":"client_notice","notice":{"code":"output_lagged","message":"m"}})",
       "error: missing field `level`"},
      {R"(["client_notice",["info","output_backpressure","m","d"]])",
       R"({"type":"client_notice","notice":{"level":"info","code":"output_backpressure","message":"m","detail":"d"}})"},
      {R"(["client_notice"])",
       "error: invalid length 0, expected struct variant ServerMessage::ClientNotice with 1 "
       "element"},
      {R"({"type":"session_activity_error","session_id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","request_id":"r","message":"gone"})",
       R"({"type":"session_activity_error","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":"r","message":"gone"})"},
      {R"({"type":"session_activity_error","session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","request_id":7,"message":"m"})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"session_activity_error","request_id":"r"})",
       "error: missing field `session_id`"},
      {R"(["session_activity_error","67e55044-10b1-426f-9247-bb680e5fe0c8","r"])",
       "error: invalid length 2, expected struct variant ServerMessage::SessionActivityError with "
       "3 elements"},
  };
  // The notice in array form gives level, code, message and detail and stops before session_id,
  // which may be left off and is then not written. When more than one field is missing, the first
  // is named: the activity error without session_id and message reports session_id.
  expect_cases(read_and_write, cases);
}

// The diagnostic form uses type and field names in place of the JSON keys and shows absent fields
// as None. A hidden token still shows whether it was there: Some([redacted]) for one that was
// sent, None for the cluster token that was not.
TEST(ConnectionMessages, DiagnosticTextRedactsSecrets) {
  // The notice's message holds a quote and a line break. Both have to come out escaped, so that
  // the diagnostic text stays on one line and the end of the message can be told from its content.
  const MessageCase cases[] = {
      {R"({"type":"keepalive_ack"})", "KeepaliveAck"},
      {R"({"type":"nothing_we_know"})", "Unknown"},
      {R"({"type":"pair_result","success":false,"failure":{"kind":"locked","until_ms":5},"token":"t"})",
       "PairResult { success: false, failure: Some(Locked { until_ms: 5 }), server_proof: None, "
       "node_id: None, token: Some([redacted]), cluster_token: None }"},
      {R"({"type":"client_notice","notice":{"level":"info","code":"output_lagged","message":"a\"b\n"}})",
       "ClientNotice { notice: ClientNotice { level: Info, code: OutputLagged, message: "
       "\"a\\\"b\\n\", "
       "detail: None, session_id: None } }"},
  };
  expect_cases(read_and_diag, cases);
}

TEST(ConnectionMessages, RequestDiagnosticTextHidesTheToken) {
  // The token of a request is required, so it appears as [redacted] without Some. The client's
  // name is no secret and is shown. If t0k3n turned up anywhere in the text, the exact comparison
  // would fail.
  const MessageCase cases[] = {
      {R"({"type":"auth","token":"t0k3n","client_name":"c","prefer_leader":true})",
       "Auth { token: [redacted], client_name: Some(\"c\"), prefer_leader: true, client_kind: None "
       "}"},
  };
  expect_cases(read_and_diag_client, cases);
}

TEST(ConnectionMessages, RequestsWrittenAsSent) {
  // The written request keeps the token in plain form, since the node needs it; hiding applies to
  // the diagnostic text alone. An absent client_name or client_kind is written as null, and so is
  // the platform inside a client_kind that is given. As with replies, a request of unknown type is
  // read as unknown and not refused.
  const MessageCase cases[] = {
      {R"({"type":"auth","token":"t","prefer_leader":false})",
       R"({"type":"auth","token":"t","client_name":null,"prefer_leader":false,"client_kind":null})"},
      {R"({"client_kind":{"kind":"cli"},"prefer_leader":true,"type":"auth","token":"t"})",
       R"({"type":"auth","token":"t","client_name":null,"prefer_leader":true,"client_kind":{"kind":"cli","platform":null}})"},
      {R"({"type":"keepalive"})", R"({"type":"keepalive"})"},
      {R"({"type":"not_a_request"})", R"({"type":"unknown"})"},
  };
  expect_cases(read_and_write_client, cases);
}

}  // namespace
}  // namespace korvel::testing
