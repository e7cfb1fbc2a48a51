/*
 * Feeds JSON texts of SSH messages through the protocol's reader and writer and compares what
 * comes back: the rewritten text, or a line starting with "error: ". Requests go through
 * read_and_write_client, messages from the server through read_and_write, and a bare connection
 * through read_value_and_write, which starts from a parsed value. The tables are pieced together
 * from shared strings holding one connection and one credential, each in a short form and as
 * written back. Those strings are built from one another at start-up, top to bottom, so each must
 * stay below the ones it uses. A separate check searches diagnostic text for secrets.
 */
#include <string>

#include "protocol/ssh.h"
#include "tests/protocol/message_table.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// Written in the lower-case hyphenated form that the writer produces, so the same string can serve
// in both the input and the expected text.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Differs from kId so that two ids landing in each other's fields show up as a mismatch.
const std::string kOther = "0b1c2d3e-4f50-4617-8899-aabbccddeeff";
// Already in UTC with a "Z", the form in which times are written, so it reads back unchanged.
const std::string kAt = "2025-01-15T10:30:00Z";
// A fragment of two members with no comma or brace at either end. Whoever splices it in supplies
// the comma before it and the closing brace after it.
const std::string kTimes = R"("created_at":")" + kAt + R"(","updated_at":")" + kAt + R"(")";
// A connection with only its required keys, then as it is written back.
const std::string kConnectionIn = R"({"id":")" + kId +
                                  R"(","name":"box","host":"h","username":"u",)"
                                  R"("auth":{"method":"agent"},)" +
                                  kTimes + "}";
// Compared with the input, three keys have been filled in: node_id as null, port as 22 and
// extra_args as an empty list. An absent remote_dir leaves no key. The order is the writer's, so a
// new field of the connection has to be added here at the place where it is written.
const std::string kConnectionOut =
    R"({"id":")" + kId +
    R"(","node_id":null,"name":"box","host":"h","port":22,)"
    R"("username":"u","auth":{"method":"agent"},"extra_args":[],)" +
    kTimes + "}";
// Starts directly with its opening brace, which lets a case cut it off with substr(1) and put
// another key in front of the id.
const std::string kCredentialIn =
    R"({"id":")" + kId + R"(","name":"k","kind":"key",)" + kTimes + "}";
// The defaults added are a null node_id, placed straight after the id, and passphrase_set as
// false.
const std::string kCredentialOut =
    R"({"id":")" + kId + R"(","node_id":null,"name":"k","kind":"key","passphrase_set":false,)" +
    kTimes + "}";

// A saved connection whose "auth" is the text given, written back as the message.
std::string with_auth(const std::string& auth) {
  // The text is pasted in unquoted, so a caller passes a whole JSON value: an object, an array for
  // the positional form, or a string that brings its own quotes, such as "agent" in the error
  // cases.
  return R"({"type":"ssh_connection_saved","node_id":"n","connection":{"id":")" + kId +
         R"(","name":"box","host":"h","username":"u","auth":)" + auth + "," + kTimes + "}}";
}
// Fills in the defaults of the connection but none of the authentication method. The caller spells
// those out in written order, for example password_set as false for an input of just
// {"method":"password"}.
std::string with_auth_out(const std::string& auth) {
  return R"({"type":"ssh_connection_saved","node_id":"n","connection":{"id":")" + kId +
         R"(","node_id":null,"name":"box","host":"h","port":22,"username":"u","auth":)" +
         auth + R"(,"extra_args":[],)" + kTimes + "}}";
}

TEST(SshMessages, RequestsWrittenAsSent) {
  // An empty password counts as present and is written as "", unlike an absent one. In the same
  // way an absent owner leaves no key, while a given owner has team_shared filled in as false.
  // Keys come out in the writer's order: a node_id sent ahead of private_key ends up last.
  const MessageCase cases[] = {
      // Secrets left out entirely when absent; "node_id" always written.
      {R"({"type":"save_ssh_connection","connection":)" + kConnectionIn + "}",
       R"({"type":"save_ssh_connection","connection":)" + kConnectionOut + R"(,"node_id":null})"},
      {R"({"type":"save_ssh_connection","node_id":")" + kOther +
           R"(","private_key":"K","connection":)" + kConnectionIn + "}",
       R"({"type":"save_ssh_connection","connection":)" + kConnectionOut +
           R"(,"private_key":"K","node_id":")" + kOther + R"("})"},
      {R"({"type":"save_ssh_credential","credential":)" + kCredentialIn + "}",
       R"({"type":"save_ssh_credential","credential":)" + kCredentialOut + R"(,"node_id":null})"},
      {R"({"type":"connect_ssh","id":")" + kId + R"("})",
       R"({"type":"connect_ssh","id":")" + kId + R"(","node_id":null})"},
      {R"({"type":"connect_ssh","id":")" + kId + R"(","owner":{"user":"u"}})",
       R"({"type":"connect_ssh","id":")" + kId +
           R"(","node_id":null,"owner":{"user":"u","team_shared":false}})"},
      {R"({"type":"install_ssh_key","id":")" + kId + R"(","password":""})",
       R"({"type":"install_ssh_key","id":")" + kId + R"(","password":"","node_id":null})"},
      {R"({"type":"move_ssh_secret_to_vault","id":")" + kId + R"(","name":"k"})",
       R"({"type":"move_ssh_secret_to_vault","id":")" + kId + R"(","name":"k","node_id":null})"},
      {R"({"type":"list_ssh_credentials"})", R"({"type":"list_ssh_credentials","node_id":null})"},
  };
  // These are messages a client sends, so they need the client reader; the later tables hold
  // server messages and use read_and_write.
  expect_cases(read_and_write_client, cases);
}

TEST(SshMessages, SecretsNeverShownInDiagnostics) {
  // The three values occur nowhere else in the message, neither in its keys nor in the connection,
  // so finding one in the diagnostic text can only mean that the field itself was printed.
  auto m = read_client_message(
      R"({"type":"save_ssh_connection","password":"pw1","passphrase":"pp1","private_key":"pk1",)"
      R"("connection":)" +
      kConnectionIn + "}");
  // Stops the test if reading failed, because the next step dereferences the result.
  ASSERT_TRUE(m);
  const std::string text = diagnostic_text(*m);
  // Each secret is searched for on its own and named on failure, so one leaking field does not
  // hide another.
  for (const char* secret : {"pw1", "pp1", "pk1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Key installation carries a password field of its own in a different message type, so the
  // result for a saved connection says nothing about it.
  auto key =
      read_client_message(R"({"type":"install_ssh_key","id":")" + kId + R"(","password":"pw2"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(diagnostic_text(*key).find("pw2"), std::string::npos);
}

TEST(SshMessages, ReadAndWrittenAgain) {
  // Records and messages may also be arrays, with the elements in written order and a message's
  // tag in front. The connection given this way has eleven elements, and its 11:30 at +01:00 is
  // held as 10:30Z, which equals kAt. A variant can be named by its zero-based index: method 4
  // counts agent 0, key_file 1, key_stored 2, password 3 and so gives saved_key. A reason without
  // data may be a one-key map with null. Cutting the first brace with substr(1) lets an extra key
  // lead the record.
  const MessageCase cases[] = {
      {R"({"type":"ssh_connections","node_id":"any text","connections":[]})",
       R"({"type":"ssh_connections","node_id":"any text","connections":[]})"},
      // Unknown keys such as a password are skipped; the defaults of a connection.
      {R"({"type":"ssh_connections","node_id":"n","connections":[{"password":"x",)" +
           kConnectionIn.substr(1) + "]}",
       R"({"type":"ssh_connections","node_id":"n","connections":[)" + kConnectionOut + "]}"},
      // Offsets held in UTC; a connection's own fields.
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":[")" + kId + R"(",")" + kOther +
           R"(","box","h",2222,"u","/srv",{"method":"key_file","key_path":"~/.ssh/id"},["-o","A=b"],"2025-01-15T11:30:00+01:00",")" +
           kAt + R"("]})",
       R"({"type":"ssh_connection_saved","node_id":"n","connection":{"id":")" + kId +
           R"(","node_id":")" + kOther +
           R"(","name":"box","host":"h","port":2222,"username":"u","remote_dir":"/srv",)"
           R"("auth":{"method":"key_file","key_path":"~/.ssh/id","passphrase_set":false},"extra_args":["-o","A=b"],)" +
           kTimes + "}}"},
      {R"(["ssh_connection_deleted","n",")" + kId + R"("])",
       R"({"type":"ssh_connection_deleted","node_id":"n","id":")" + kId + R"("})"},
      {R"({"type":"ssh_connected","node_id":"n","connection_id":")" + kId + R"(","session_id":")" +
           kOther + R"("})",
       R"({"type":"ssh_connected","node_id":"n","connection_id":")" + kId + R"(","session_id":")" +
           kOther + R"("})"},
      // Without host-key information both keys are left out; four elements read the same.
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":"unreachable","detail":"timed out","public_key":null})",
       R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":"unreachable","detail":"timed out"})"},
      {R"(["ssh_connect_failed","n",")" + kId + R"(",{"host_key_changed":null},"d"])",
       R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":"host_key_changed","detail":"d"})"},
      {R"(["ssh_connect_failed","n",")" + kId + R"(","auth_rejected","d","ssh-ed25519 AAAA"])",
       R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":"auth_rejected","detail":"d","public_key":"ssh-ed25519 AAAA"})"},
      {R"({"type":"ssh_key_installed","node_id":"n","connection_id":")" + kId + R"("})",
       R"({"type":"ssh_key_installed","node_id":"n","connection_id":")" + kId + R"("})"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":[)" + kCredentialIn +
           R"(,{"node_id":null,)" + kCredentialIn.substr(1) + "]}",
       R"({"type":"ssh_credentials","node_id":"n","credentials":[)" + kCredentialOut + "," +
           kCredentialOut + "]}"},
      {R"({"type":"ssh_credential_saved","node_id":"n","credential":[")" + kId +
           R"(",null,"pw","password",true,")" + kAt + R"(",")" + kAt + R"("]})",
       R"({"type":"ssh_credential_saved","node_id":"n","credential":{"id":")" + kId +
           R"(","node_id":null,"name":"pw","kind":"password","passphrase_set":true,)" + kTimes +
           "}}"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","connection":)" + kConnectionIn +
           R"(,"credential":)" + kCredentialIn + R"(,"reused":true})",
       R"({"type":"ssh_secret_moved_to_vault","node_id":"n","connection":)" + kConnectionOut +
           R"(,"credential":)" + kCredentialOut + R"(,"reused":true})"},
      {R"({"type":"ssh_error","node_id":"n","message":"in use"})",
       R"({"type":"ssh_error","node_id":"n","message":"in use"})"},
      // Authentication methods: defaults false, the tag also by position, keys beside it skipped.
      {with_auth(R"({"method":"password"})"),
       with_auth_out(R"({"method":"password","password_set":false})")},
      {with_auth(R"({"method":"password","password_set":true})"),
       with_auth_out(R"({"method":"password","password_set":true})")},
      {with_auth(R"({"passphrase_set":true,"method":"key_stored"})"),
       with_auth_out(R"({"method":"key_stored","key_set":false,"passphrase_set":true})")},
      {with_auth(R"({"method":4,"credential_id":")" + kOther + R"("})"),
       with_auth_out(R"({"method":"saved_key","credential_id":")" + kOther + R"("})")},
      {with_auth(R"(["key_file","/k"])"),
       with_auth_out(R"({"method":"key_file","key_path":"/k","passphrase_set":false})")},
      {with_auth(R"(["password"])"),
       with_auth_out(R"({"method":"password","password_set":false})")},
      {with_auth(R"({"method":"agent","x":1})"), with_auth_out(R"({"method":"agent"})")},
  };
  expect_cases(read_and_write, cases);
}

TEST(SshMessages, ReadErrors) {
  // Reading stops at the first fault met, so many inputs hold just the faulty key: {"port":65536}
  // reports the range, not the missing id. Array lengths leave out the tag, which makes
  // ["ssh_connection_deleted","n"] length 1. Too few elements name the struct or variant, too many
  // give the bare "elements in sequence" wording. With the two elements swapped, the id passes as
  // node_id, which takes any text, and "n" then fails as a UUID. Method 6 is one past the last of
  // six indices.
  const MessageCase cases[] = {
      {R"({"type":"ssh_error","message":"m"})", "error: missing field `node_id`"},
      {R"({"type":"ssh_connections"})", "error: missing field `node_id`"},
      {R"({"type":"ssh_connections","node_id":5,"connections":[]})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":null})",
       "error: invalid type: null, expected struct SshConnection"},
      {R"({"type":"ssh_connection_deleted","node_id":"n","id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["ssh_connection_deleted",")" + kId + R"(","n"])",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"(["ssh_connection_deleted","n"])",
       "error: invalid length 1, expected struct variant ServerMessage::SshConnectionDeleted with "
       "2 elements"},
      {R"(["ssh_connect_failed","n",")" + kId + R"(","unreachable"])",
       "error: invalid length 3, expected struct variant ServerMessage::SshConnectFailed with 6 "
       "elements"},
      {R"(["ssh_connect_failed","n",")" + kId + R"(","unreachable","d","k","f","x"])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":"timeout","detail":"d"})",
       "error: unknown variant `timeout`, expected one of `auth_rejected`, `host_key_changed`, "
       "`unreachable`"},
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":null,"detail":"d"})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"ssh_connect_failed","node_id":"n","connection_id":")" + kId +
           R"(","reason":{},"detail":"d"})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"ssh_credentials","node_id":"n","credentials":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","connection":)" + kConnectionIn +
           R"(,"credential":)" + kCredentialIn + "}",
       "error: missing field `reused`"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","reused":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"ssh_secret_moved_to_vault","node_id":"n","reused":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      // The records.
      {R"({"type":"ssh_credential_saved","node_id":"n","credential":[")" + kId + R"(",null]})",
       "error: invalid length 2, expected struct SshCredential with 7 elements"},
      {R"({"type":"ssh_credential_saved","node_id":"n","credential":{"kind":"Key"}})",
       "error: unknown variant `Key`, expected `key` or `password`"},
      {R"({"type":"ssh_credential_saved","node_id":"n","credential":{"passphrase_set":"yes"}})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":[")" + kId +
           R"(",null,"box","h",22]})",
       "error: invalid length 5, expected struct SshConnection with 11 elements"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":[")" + kId +
           R"(",null,"b","h",22,"u",null,{"method":"agent"},[],")" + kAt + R"(",")" + kAt +
           R"(",1]})",
       "error: invalid length 12, expected 11 elements in sequence"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":{"port":65536}})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":{"port":-1}})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":{"port":null}})",
       "error: invalid type: null, expected u16"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":{"extra_args":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"ssh_connection_saved","node_id":"n","connection":{"id":")" + kId +
           R"(","name":"b","host":"h","username":"u",)" + kTimes + "}}",
       "error: missing field `auth`"},
      // Authentication methods.
      {with_auth(R"("agent")"),
       "error: invalid type: string \"agent\", expected internally tagged enum SshAuthMethod"},
      {with_auth(R"({"method":"kerberos"})"),
       "error: unknown variant `kerberos`, expected one of `agent`, `key_file`, `key_stored`, "
       "`password`, `saved_key`, "
       "`saved_password`"},
      {with_auth(R"({"method":6})"),
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {with_auth(R"({"method":"key_file"})"), "error: missing field `key_path`"},
      {with_auth(R"({"method":"key_file","key_path":"/k","passphrase_set":null})"),
       "error: invalid type: null, expected a boolean"},
      {with_auth(R"({"method":"password","password_set":1})"),
       "error: invalid type: integer `1`, expected a boolean"},
      {with_auth(R"({"method":"password","password_set":true,"password_set":false})"),
       "error: duplicate field `password_set`"},
      {with_auth(R"(["key_file"])"),
       "error: invalid length 0, expected struct variant SshAuthMethod::KeyFile with 2 elements"},
      {with_auth(R"(["key_file","/k",true,1])"),
       "error: invalid length 3, expected 2 elements in sequence"},
      {with_auth(R"(["password",true,1])"),
       "error: invalid length 2, expected 1 element in sequence"},
      {with_auth(R"(["saved_key"])"),
       "error: invalid length 0, expected struct variant SshAuthMethod::SavedKey with 1 element"},
      {with_auth(R"({"method":"saved_password","credential_id":"c"})"),
       "error: UUID parsing failed: invalid length: found 1"},
  };
  // Errors come back through the same function as successful results, so both kinds of table share
  // one form and the message wording is part of what is checked.
  expect_cases(read_and_write, cases);
}

// The desktop front end hands a connection over as a parsed JSON value: a repeated key keeps its
// later value there.
TEST(SshMessages, ConnectionAsFrontEndArgument) {
  // Neither mark is the beginning of the other and neither text contains a mark, so their order
  // does not matter.
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"$ID", "67e55044-10b1-426f-9247-bb680e5fe0c8"}, {"$AT", "2025-01-15T10:30:00Z"}};
  // Because the text becomes a value first, the name given as "a" and then "box" is read as "box";
  // read straight from text, a repeated password_set is refused as a duplicate field. When several
  // keys are missing, the first in declared order is named: created_at here, though updated_at is
  // absent too. A bad method is reported before the connection's own missing keys.
  const MessageCase cases[] = {
      {R"({"id":"$ID","name":"a","name":"box","host":"h","username":"u","auth":{"method":"key_stored"},)"
       R"("created_at":"$AT","updated_at":"$AT"})",
       R"({"id":"$ID","node_id":null,"name":"box","host":"h","port":22,"username":"u",)"
       R"("auth":{"method":"key_stored","key_set":false,"passphrase_set":false},"extra_args":[],)"
       R"("created_at":"$AT","updated_at":"$AT"})"},
      {R"({"id":"$ID","name":"b","host":"h","username":"u","auth":{"method":"password"}})",
       "error: missing field `created_at`"},
      {R"({"auth":{"method":"telnet"}})",
       "error: unknown variant `telnet`, expected one of `agent`, `key_file`, `key_stored`, "
       "`password`, `saved_key`, `saved_password`"},
  };
  // The record is read bare, without a message type or node_id around it, so the reader is
  // instantiated for the connection itself.
  expect_marked(read_value_and_write<proto::SshConnection>, marks, cases);
}

}  // namespace
}  // namespace korvel::testing
