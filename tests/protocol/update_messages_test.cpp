// The updates family: remote-update settings, node updates, restarts, TLS and tunnel set-up, the
// client artifacts that a node keeps and serves in chunks, and the result records of the desktop
// commands that create a watch token, download an update and look into a release manifest.
#include <string_view>
#include <utility>

#include "protocol/json/timestamp.h"
#include "protocol/json_io.h"
#include "protocol/updates.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$SETTINGS" stands for the update settings that {} reads as; "$SIG" for a signature;
// "$ART" for a client artifact's keys before "build_date" and "$ART_END" for those after it.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$SETTINGS", R"({"manifest_url":null,"token":null,"auto_check":true,"interval_secs":21600,)"
                  R"("auto_install":true,"fetch_flags":true,"flags_interval_secs":900})"},
    {"$ART_END", R"("filename":"korvel.exe","signatures":[$SIG])"},
    {"$ART", R"("kind":"cli","platform":"windows-x64","version":"1.2.0","sha256":"ab","size":7)"},
    {"$SIG", R"({"key_id":"k1","sig":"s1"})"},
};

// Client requests are read and written again, which shows what a sender puts on the wire for keys
// it was not given. An optional value that is missing comes out as null, such as token, node_ids
// or tailscale_name, so the key is present in either case.
TEST(UpdateMessages, RequestsWrittenAsSent) {
  // The fleet-wide request keeps its optional keys apart: one row has no address, token or node
  // list and gets three nulls, the other gives an address and two nodes and gets a null for the
  // token alone. A false refresh_artifacts is written like a true one, not dropped as a default.
  const MessageCase cases[] = {
      {R"({"type":"get_remote_update_settings"})", R"({"type":"get_remote_update_settings"})"},
      {R"({"type":"list_client_artifacts"})", R"({"type":"list_client_artifacts"})"},
      // The settings sent are written whole, the defaults included.
      {R"({"type":"set_remote_update_settings","settings":{}})",
       R"({"type":"set_remote_update_settings","settings":$SETTINGS})"},
      {R"({"type":"daemon_self_update_from_url","manifest_url":"https://r/m.json","refresh_artifacts":true})",
       R"({"type":"daemon_self_update_from_url","manifest_url":"https://r/m.json","token":null,"refresh_artifacts":true})"},
      {R"({"type":"relay_daemon_self_update_from_url","target_node_id":"n2","manifest_url":"u","token":"t","refresh_artifacts":false})",
       R"({"type":"relay_daemon_self_update_from_url","target_node_id":"n2","manifest_url":"u","token":"t","refresh_artifacts":false})"},
      // Neither address nor node list: every optional key is written as null.
      {R"({"type":"cluster_self_update_from_url","refresh_artifacts":false})",
       R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,"refresh_artifacts":false,"node_ids":null})"},
      {R"({"type":"cluster_self_update_from_url","manifest_url":"u","refresh_artifacts":true,"node_ids":["a","b"]})",
       R"({"type":"cluster_self_update_from_url","manifest_url":"u","token":null,"refresh_artifacts":true,"node_ids":["a","b"]})"},
      {R"({"type":"relay_daemon_restart","target_node_id":"n2"})",
       R"({"type":"relay_daemon_restart","target_node_id":"n2"})"},
      {R"({"type":"relay_enable_tls","target_node_id":"n2"})",
       R"({"type":"relay_enable_tls","target_node_id":"n2","tailscale_name":null})"},
      {R"({"type":"relay_tunnel_enable","enabled":false})",
       R"({"type":"relay_tunnel_enable","enabled":false})"},
      {R"({"type":"download_client_artifact","kind":"cli","platform":"windows-x64"})",
       R"({"type":"download_client_artifact","kind":"cli","platform":"windows-x64"})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

// The token must be missing from the diagnostic text wherever it sits in a message: once it is a
// field of the request itself, once it lies a level deeper, inside the settings.
TEST(UpdateMessages, TokensNeverShownInDiagnostics) {
  for (
      const char* text :
      {R"({"type":"daemon_self_update_from_url","manifest_url":"u","token":"tok1","refresh_artifacts":true})",
       R"({"type":"set_remote_update_settings","settings":{"token":"tok1"}})"}) {
    auto m = read_client_message(text);
    // A text that fails to read ends the test here, before the empty result would be dereferenced
    // below.
    ASSERT_TRUE(m) << text;
    // npos means that the token occurs nowhere in the text, not even inside a longer word. The
    // check leaves open what is shown in its place.
    EXPECT_EQ(diagnostic_text(*m).find("tok1"), std::string::npos) << text;
  }
}

// Four acknowledgements share nearly one shape, and the tunnel's is the exception: it has no node
// id, so a node_id sent with it is skipped like any unknown key and is absent from the written
// form.
TEST(UpdateMessages, Acknowledgements) {
  // In the array form the tag comes first and is not counted. For ["tls_setup_ack"] the node id at
  // index 0 defaults and ok at index 1 is missing, hence length 1, while the tunnel's ok stands at
  // index 0, hence length 0. With too many elements the real number is told: null, true, "t" and 4
  // make 4. In the object form a repeated node_id is refused even though both values are equal,
  // and with ok and message both missing only ok is named.
  const MessageCase cases[] = {
      // No node id, or null, is none; unknown keys are skipped.
      {R"({"type":"daemon_update_ack","ok":true,"message":"updating"})",
       R"({"type":"daemon_update_ack","node_id":null,"ok":true,"message":"updating"})"},
      {R"({"type":"daemon_update_ack","node_id":null,"ok":false,"message":"","request_id":"q","action":{}})",
       R"({"type":"daemon_update_ack","node_id":null,"ok":false,"message":""})"},
      {R"({"type":"daemon_restart_ack","node_id":"n2","ok":true,"message":"m"})",
       R"({"type":"daemon_restart_ack","node_id":"n2","ok":true,"message":"m"})"},
      {R"(["tls_setup_ack",null,true,"t"])",
       R"({"type":"tls_setup_ack","node_id":null,"ok":true,"message":"t"})"},
      {R"({"type":"tunnel_setup_ack","node_id":"n","ok":true,"message":"on"})",
       R"({"type":"tunnel_setup_ack","ok":true,"message":"on"})"},
      // Missing keys are named in field order.
      {R"({"type":"daemon_restart_ack","node_id":"n","ok":true})",
       "error: missing field `message`"},
      {R"({"type":"daemon_restart_ack","node_id":"n"})", "error: missing field `ok`"},
      {R"({"type":"tunnel_setup_ack"})", "error: missing field `ok`"},
      {R"({"type":"tls_setup_ack","node_id":"n","ok":true,"message":"m","node_id":"n"})",
       "error: duplicate field `node_id`"},
      {R"({"type":"daemon_update_ack","ok":"true","message":"m"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"type":"daemon_update_ack","ok":1,"message":"m"})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"daemon_update_ack","ok":true,"message":null})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"daemon_update_ack","node_id":7,"ok":true,"message":"m"})",
       "error: invalid type: integer `7`, expected a string"},
      // The array form: a missing node id defaults, so the length counted is that of `ok`.
      {R"(["tls_setup_ack"])",
       "error: invalid length 1, expected struct variant ServerMessage::TlsSetupAck with 3 "
       "elements"},
      {R"(["daemon_update_ack",null,true])",
       "error: invalid length 2, expected struct variant ServerMessage::DaemonUpdateAck with 3 "
       "elements"},
      {R"(["tls_setup_ack",null,true,"t",4])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["tunnel_setup_ack"])",
       "error: invalid length 0, expected struct variant ServerMessage::TunnelSetupAck with 2 "
       "elements"},
  };
  expect_cases(read_and_write, cases);
}

// The settings object itself is required even though every key inside it may be left out: a
// message without it is refused, while one with a single key gets the other six from the defaults.
TEST(UpdateMessages, SettingsAndAvailability) {
  // The length in an array error is the index of the first element that is needed and missing, not
  // the number sent. With "u" and "2.0" given, the build date at index 2 falls back to an empty
  // string and daemon_version at index 3 is missing, so the error says 3 although two elements
  // came. With "u" alone the version at index 1 is missing already, and the error says 1.
  const MessageCase cases[] = {
      // Each settings key defaults on its own.
      {R"({"type":"remote_update_settings","settings":{"auto_check":false}})",
       R"({"type":"remote_update_settings","settings":{"manifest_url":null,"token":null,"auto_check":false,"interval_secs":21600,"auto_install":true,"fetch_flags":true,"flags_interval_secs":900}})"},
      {R"({"type":"remote_update_settings"})", "error: missing field `settings`"},
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2.0","daemon_version":"1.9"})",
       R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2.0","manifest_build_date":"","daemon_version":"1.9"})"},
      {R"(["remote_update_available","u","2.0","2026-01-02","1.9"])",
       R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2.0","manifest_build_date":"2026-01-02","daemon_version":"1.9"})"},
      // The build date defaults when missing, but is no optional value.
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2.0","manifest_build_date":null,"daemon_version":"1.9"})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"remote_update_available","manifest_build_date":"d"})",
       "error: missing field `manifest_url`"},
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_build_date":"d"})",
       "error: missing field `manifest_version`"},
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"v"})",
       "error: missing field `daemon_version`"},
      {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"v","daemon_version":"d","manifest_build_date":"a","manifest_build_date":"b"})",
       "error: duplicate field `manifest_build_date`"},
      {R"(["remote_update_available","u","2.0"])",
       "error: invalid length 3, expected struct variant ServerMessage::RemoteUpdateAvailable "
       "with 4 elements"},
      {R"(["remote_update_available","u"])",
       "error: invalid length 1, expected struct variant ServerMessage::RemoteUpdateAvailable "
       "with 4 elements"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// An artifact inside a list follows the rules it has on its own: the second entry is given as an
// array beside one given as an object, and both are written as objects. The first lacks a build
// date and gets an empty one.
TEST(UpdateMessages, ClientArtifacts) {
  // Values are checked as they are read and missing keys only once the object has ended. A chunk
  // with just a kind and an offset of 1.0 lacks most of its keys, yet the error is about the
  // offset; with the kind alone it is the missing platform. Sizes must be written as integers, so
  // 1.0 is refused although it is whole. The large sizes are 2^33 and 2^32, which 32 bits can't
  // hold. The platform is plain text and isn't matched with the kind: "ios" passes with
  // android_apk.
  const MessageCase cases[] = {
      {R"({"type":"client_artifact_list","entries":[]})",
       R"({"type":"client_artifact_list","entries":[]})"},
      {R"({"type":"client_artifact_list","entries":[{$ART,$ART_END},["cli","windows-x64","1.2.0","ab",7,"2026-01-02","korvel.exe",[$SIG]]]})",
       R"({"type":"client_artifact_list","entries":[{$ART,"build_date":"",$ART_END},{$ART,"build_date":"2026-01-02",$ART_END}]})"},
      {R"({"type":"client_artifact_list","entries":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"client_artifact_list","entries":[{$ART}]})", "error: missing field `filename`"},
      {R"(["client_artifact_list"])",
       "error: invalid length 0, expected struct variant ServerMessage::ClientArtifactList with 1 "
       "element"},
      // An empty final piece; sizes beyond 32 bits; one byte from padded base64.
      {R"({"type":"client_artifact_chunk","kind":"app_installer","platform":"p","version":"v","sha256":"h","filename":"f","total_size":0,"offset":0,"data":"","last":true,"request_id":"q"})",
       R"({"type":"client_artifact_chunk","kind":"app_installer","platform":"p","version":"v","sha256":"h","filename":"f","total_size":0,"offset":0,"data":"","last":true})"},
      {R"(["client_artifact_chunk","android_apk","p","v","h","f",8589934592,4294967296,"AQ==",false])",
       R"({"type":"client_artifact_chunk","kind":"android_apk","platform":"p","version":"v","sha256":"h","filename":"f","total_size":8589934592,"offset":4294967296,"data":"AQ==","last":false})"},
      {R"({"type":"client_artifact_chunk","kind":"cli"})", "error: missing field `platform`"},
      {R"({"type":"client_artifact_chunk","kind":"CLI","platform":"p"})",
       "error: unknown variant `CLI`, expected one of `cli`, `app_installer`, `android_apk`"},
      {R"({"type":"client_artifact_chunk","kind":"cli","offset":1.0})",
       "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"client_artifact_chunk","kind":"cli","offset":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"client_artifact_chunk","kind":"cli","total_size":null})",
       "error: invalid type: null, expected u64"},
      {R"({"type":"client_artifact_chunk","kind":"cli","last":"yes"})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({"type":"client_artifact_chunk","kind":"cli","data":[1]})",
       "error: invalid type: sequence, expected a string"},
      {R"(["client_artifact_chunk","cli","p","v","h","f",1,0])",
       "error: invalid length 7, expected struct variant ServerMessage::ClientArtifactChunk with 9 "
       "elements"},
      {R"({"type":"client_artifact_error","kind":"android_apk","platform":"ios","message":"none kept"})",
       R"({"type":"client_artifact_error","kind":"android_apk","platform":"ios","message":"none kept"})"},
      {R"({"type":"client_artifact_error","kind":"cli","message":"m"})",
       "error: missing field `platform`"},
      {R"(["client_artifact_error","cli","p"])",
       "error: invalid length 2, expected struct variant ServerMessage::ClientArtifactError with 3 "
       "elements"},
  };
  // The text behind $ART_END contains $SIG, so a mark has to be replaced inside text that another
  // mark brought in. $ART is also the beginning of $ART_END; keep the longer one ahead of it in
  // the table, and $SIG after both.
  expect_marked(read_and_write, kMarks, cases);
}

// Only canonical padded standard base64 is taken as a chunk's bytes.
TEST(UpdateMessages, ChunkDataMustBeCanonicalBase64) {
  // The text stops right after the data key, leaving the object open; each use below adds a quoted
  // value and the closing brace.
  const std::string head =
      R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"v","sha256":"h","filename":"f","total_size":3,"offset":0,"last":true,"data":)";
  // One flaw each: the padding is missing; the unused low bits are not zero, since "R" is 010001
  // where "Q" is 010000, so "AR==" would give the same byte 0x01 as "AQ=="; a newline follows the
  // padding, as the JSON escape \n is decoded first; and "-" belongs to the URL-safe alphabet, not
  // the standard one.
  for (const char* bad : {R"("AQ")", R"("AR==")", R"("AQ==\n")", R"("A-==")"}) {
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the result begins with "error: ". The wording after it is left open.
    EXPECT_EQ(read_and_write(head + bad + "}").rfind("error: ", 0), 0u) << bad;
  }
  // "/" and "+" are the two characters in which the standard alphabet differs from the URL-safe
  // one. The four characters stand for 63, 62, 60 and 0, or 111111 111110 111100 000000, which
  // regroups into ff, ef and 00.
  auto m = read_server_message(head + R"("/+8A")" + "}");
  ASSERT_TRUE(m);
  const auto& chunk = m->get<ServerMessage::ClientArtifactChunk>();
  // The zero byte at the end counts as data and must not be cut off. The parentheses around the
  // vector keep the macro from taking the commas in the braces as separators between its
  // arguments.
  EXPECT_EQ(chunk.data.data, (std::vector<std::uint8_t>{0xff, 0xef, 0x00}));
}

// The artifact record is tested here without a message around it, so errors name the struct
// instead of a variant of ServerMessage.
TEST(UpdateRecords, ClientArtifactInfo) {
  // With five elements the build date at index 5 defaults and the file name at index 6 is missing,
  // hence length 6; with seven only the signatures at index 7 are missing. An empty signature list
  // is accepted, a missing one is not, and one incomplete signature refuses the whole artifact.
  // "daemon" is no kind of client artifact, though release manifests know it.
  const MessageCase cases[] = {
      {R"({$ART,$ART_END})", R"({$ART,"build_date":"",$ART_END})"},
      {R"({$ART,"build_date":"d","filename":"f","signatures":[]})",
       R"({$ART,"build_date":"d","filename":"f","signatures":[]})"},
      {R"({"kind":"cli","platform":"p","version":"v","sha256":"h","size":18446744073709551615,$ART_END})",
       R"({"kind":"cli","platform":"p","version":"v","sha256":"h","size":18446744073709551615,"build_date":"",$ART_END})"},
      {R"({$ART,"filename":"f"})", "error: missing field `signatures`"},
      {R"({$ART,"build_date":null,$ART_END})", "error: invalid type: null, expected a string"},
      {R"({"kind":"daemon"})",
       "error: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
      {R"({"size":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"size":1.0})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"({$ART,"signatures":[{"key_id":"k"}],"filename":"f"})", "error: missing field `sig`"},
      // In the array form the elements behind the build date are still needed.
      {R"(["cli","p","v","h",7])",
       "error: invalid length 6, expected struct ClientArtifactInfo with 8 elements"},
      {R"(["cli","p","v","h",7,"d","f"])",
       "error: invalid length 7, expected struct ClientArtifactInfo with 8 elements"},
      {R"(["cli","p","v","h",7,"d","f",[["k1","s1"]]])",
       R"({"kind":"cli","platform":"p","version":"v","sha256":"h","size":7,"build_date":"d","filename":"f","signatures":[$SIG]})"},
  };
  expect_type_cases("ClientArtifactInfo", kMarks, cases);
  // A signature has no key with a default, so an array with the key id alone is missing the
  // element at index 1.
  const MessageCase signatures[] = {
      {R"(["k1"])", "error: invalid length 1, expected struct ReleaseSignature with 2 elements"},
      {R"({"sig":"s"})", "error: missing field `key_id`"},
  };
  expect_type_cases("ReleaseSignature", kMarks, signatures);
}

// An empty object and an empty array both give the full set of defaults, so any key added to the
// settings needs a default of its own to keep these two rows reading.
TEST(UpdateRecords, RemoteUpdateSettings) {
  // Zero is a value like any other: an interval of 0 stays 0 and isn't replaced by 21600. Null is
  // taken for the address and the token, which are optional, but not for auto_check, which has a
  // default yet must be a boolean if present. The last row has one element more than the seven
  // fields and is refused for its length.
  const MessageCase cases[] = {
      {"{}", "$SETTINGS"},
      {"[]", "$SETTINGS"},
      {R"(["https://r/m.json"])",
       R"({"manifest_url":"https://r/m.json","token":null,"auto_check":true,"interval_secs":21600,"auto_install":true,"fetch_flags":true,"flags_interval_secs":900})"},
      {R"({"manifest_url":null,"token":null,"interval_secs":0,"fetch_flags":false,"flags_interval_secs":18446744073709551615})",
       R"({"manifest_url":null,"token":null,"auto_check":true,"interval_secs":0,"auto_install":true,"fetch_flags":false,"flags_interval_secs":18446744073709551615})"},
      {R"({"auto_check":null})", "error: invalid type: null, expected a boolean"},
      {R"([null,null,true,1,true,true,2,"extra"])",
       "error: invalid length 8, expected 7 elements in sequence"},
  };
  expect_type_cases("RemoteUpdateSettings", kMarks, cases);
}

TEST(UpdateRecords, ReleaseManifestEntries) {
  const MessageCase kinds[] = {
      {R"("daemon")", R"("daemon")"},
      {R"({"cli":null})", R"("cli")"},
      {R"("server")",
       "error: unknown variant `server`, expected one of `daemon`, `cli`, `app_installer`, "
       "`android_apk`"},
  };
  expect_type_cases("RemoteArtifactKind", kMarks, kinds);
  // The build date is again the key that may be missing but not null, and here it is written
  // between the address and the version. The address has no default: without it the entry is
  // refused.
  const MessageCase artifacts[] = {
      {R"({"kind":"daemon","platform":"linux-x64","filename":"korveld","sha256":"h","size":9,"url":"https://r/korveld","version":"2.0","signatures":[$SIG]})",
       R"({"kind":"daemon","platform":"linux-x64","filename":"korveld","sha256":"h","size":9,"url":"https://r/korveld","build_date":"","version":"2.0","signatures":[$SIG]})"},
      {R"({"kind":"cli","platform":"p","filename":"f","sha256":"h","size":1,"url":"u","build_date":null,"version":"v","signatures":[]})",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"cli","platform":"p","filename":"f","sha256":"h","size":1,"url":"u","build_date":"d","version":"v","signatures":[]})",
       R"({"kind":"cli","platform":"p","filename":"f","sha256":"h","size":1,"url":"u","build_date":"d","version":"v","signatures":[]})"},
      {R"({"kind":"cli","platform":"p","filename":"f","sha256":"h","size":1,"build_date":"d","version":"v","signatures":[]})",
       "error: missing field `url`"},
  };
  expect_type_cases("RemoteArtifact", kMarks, artifacts);
}

// These results are filled in by code and only written, so no reading step supplies or checks
// anything: what is left unset shows the records' own initial values.
TEST(FrontEndResults, WrittenWithEveryKeyInOrder) {
  proto::WatchTokenCreatedResult created;
  created.token.id = "abc";
  created.token.label = "phone";
  created.token.scopes = {proto::WatchScope::Read};
  // A quote and a backslash, the two characters that JSON must escape here: the secret is expected
  // as a\"b\\c.
  created.secret = R"(a"b\c)";
  auto at = json::parse_timestamp("2025-01-15T10:30:00Z");
  // Without this stop a failed parse would be dereferenced on the next line that uses it.
  ASSERT_TRUE(at);
  created.token.created_at = *at;
  // The three times left unset are written as null, so a token that was never used, has no expiry
  // and isn't revoked still shows those keys.
  EXPECT_EQ(codec::to_json_text(created),
            R"({"token":{"id":"abc","label":"phone","scopes":["read"],)"
            R"("created_at":"2025-01-15T10:30:00Z","last_used_at":null,"expires_at":null,)"
            R"("revoked_at":null},"secret":"a\"b\\c"})");

  // The build date and the signatures are deliberately not set below; they are expected as an
  // empty string and an empty list, not left out.
  proto::UpdateDownloadResult download;
  download.artifact.kind = proto::ClientArtifactKind::AppInstaller;
  download.artifact.platform = "windows-x64";
  download.artifact.version = "1.2.0";
  download.artifact.sha256 = "ab";
  download.artifact.size = 7;
  download.artifact.filename = "setup.exe";
  download.path = R"(C:\Users\me\setup.exe)";
  EXPECT_EQ(codec::to_json_text(download),
            R"({"artifact":{"kind":"app_installer","platform":"windows-x64","version":"1.2.0",)"
            R"("sha256":"ab","size":7,"build_date":"","filename":"setup.exe","signatures":[]},)"
            R"("path":"C:\\Users\\me\\setup.exe"})");

  // The values are given by position: version, build date, number of artifacts. An empty date and
  // a count of 0 are written like any others.
  EXPECT_EQ(codec::to_json_text(proto::RemoteManifestSummary{"2.0", "", 0}),
            R"({"version":"2.0","build_date":"","artifact_count":0})");
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number; treated as signed it would come
  // out as -1.
  EXPECT_EQ(codec::to_json_text(proto::RemoteManifestSummary{"2.0", "2026-01-02", 4294967295u}),
            R"({"version":"2.0","build_date":"2026-01-02","artifact_count":4294967295})");
}

}  // namespace
}  // namespace korvel::testing
