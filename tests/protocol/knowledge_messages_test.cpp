/*
 * Runs tables of knowledge, AI set-up, backup and voice messages through the JSON readers and
 * writers, comparing what is written back, or the error, with an exact text. Requests take the
 * client road, replies the server road, and single records are read from parsed values by their
 * type. The strings at the top are spliced into inputs and expected texts alike, so a changed
 * default or key order shows up in several tests at once. Those strings are built in the order
 * they stand, and the ones made from kId and kAt must stay below them.
 */
#include <cmath>
#include <string>

#include "protocol/knowledge.h"
#include "tests/protocol/message_table.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// Held without quotes, because the cases splice it between quotes that belong to the raw strings
// on either side.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Already in the form the writer uses, UTC with a closing Z, so the same text serves as input and
// as expected output. A time with another offset is written back converted to this form.
const std::string kAt = "2025-01-15T10:30:00Z";
// A knowledge entry with only its required keys, and as it is written back.
const std::string kEntryIn = R"({"id":")" + kId +
                             R"(","kind":"lesson","status":"proposed","name":"n","body":"b",)"
                             R"("created_at":")" +
                             kAt + R"(","updated_at":")" + kAt + R"("})";
// Adds the four keys that kEntryIn leaves out, each with its default: "repo" and "source" null,
// "applies_to" an empty object and "deleted" false. With the seven required keys that makes
// eleven, the count that the length errors for an entry report. The keys stand in the order they
// are written, which is also the order of the elements in the array form.
const std::string kEntryOut =
    R"({"id":")" + kId +
    R"(","kind":"lesson","status":"proposed","repo":null,"name":"n",)"
    R"("body":"b","source":null,"applies_to":{},"deleted":false,"created_at":")" +
    kAt + R"(","updated_at":")" + kAt + R"("})";
// What both an empty settings object and an empty settings array must be written back as. If a
// default of these settings changes, this text and the expected texts that spell the settings out
// need the same change.
const std::string kBackupDefaults =
    R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30})";
// The whole configuration that results from reading `{}`. The endpoint is a nested record with
// defaults of its own, so it appears as an object of empty strings and not as null.
const std::string kConfigDefaults =
    R"({"stt_provider":"local","tts_provider":"local","endpoint":{"base_url":"","stt_model":"",)"
    R"("tts_model":"","tts_voice":""},"threads":0,"has_api_key":false})";
// An AI set-up status before its "backup" and the rest.
const std::string kStatusHead =
    R"("node_name":"n","user":"u","enabled":true,"agent_sync":"two_way","cli_auto_update":false,"checks":[])";
// A voice status without assets, given the "config".
std::string voice_status(const std::string& config) {
  // The argument is pasted in as raw JSON, so a caller can pass an object, an array or a value
  // that must be refused. "node_id", "installing" and "error" are left out on purpose, to be
  // filled in on reading.
  return R"({"type":"voice_status","status":{"node_name":"n","supported":true,"assets":[],"config":)" +
         config + R"(,"engine_running":false}})";
}
// The counterpart of voice_status: the same message with the three optional keys written as null
// in their places. Its argument must be the configuration as written, with every key, and not the
// shorter text that was read.
std::string voice_status_out(const std::string& config) {
  return R"({"type":"voice_status","status":{"node_id":null,"node_name":"n","supported":true,"assets":[],)"
         R"("config":)" +
         config + R"(,"installing":null,"error":null,"engine_running":false}})";
}

TEST(KnowledgeMessages, RequestsWrittenAsSent) {
  // An optional field left out of a request is written as null, not dropped, so the expected text
  // is often longer than the input; `run_backup` and the other requests without fields come back
  // unchanged. Keys may arrive in any order but are written in a fixed one with the tag first, as
  // the voice assets case shows. In the snapshot case the array [7, time] fills "version" and
  // "created_at" by position, and the five fields after them take their defaults.
  const MessageCase cases[] = {
      {R"({"type":"list_knowledge"})", R"({"type":"list_knowledge","kind":null})"},
      {R"({"type":"fix_ai_setup"})",
       R"({"type":"fix_ai_setup","enabled":null,"agent_sync":null,"cli_auto_update":null,"node_id":null})"},
      {R"({"type":"fix_ai_setup","agent_sync":"receive_only","node_id":")" + kId + R"("})",
       R"({"type":"fix_ai_setup","enabled":null,"agent_sync":"receive_only","cli_auto_update":null,"node_id":")" +
           kId + R"("})"},
      {R"({"type":"run_backup"})", R"({"type":"run_backup"})"},
      {R"({"type":"export_knowledge_snapshot"})", R"({"type":"export_knowledge_snapshot"})"},
      {R"({"type":"list_backup_versions"})", R"({"type":"list_backup_versions"})"},
      {R"({"type":"propose_lesson","title":"t","body":"b"})",
       R"({"type":"propose_lesson","title":"t","body":"b","repo_path":null,"source":null})"},
      {R"({"type":"save_knowledge","entry":)" + kEntryIn + "}",
       R"({"type":"save_knowledge","entry":)" + kEntryOut + "}"},
      // "node_id" first here, with the asset list after it.
      {R"({"asset_ids":["whisper"],"type":"install_voice_assets"})",
       R"({"type":"install_voice_assets","node_id":null,"asset_ids":["whisper"]})"},
      // A piece without audio; the request id comes before the node.
      {R"({"type":"voice_listen","request_id":"r","listen_id":")" + kId +
           R"(","vad":true,"min_silence_ms":500,"min_phrase_ms":200,"pcm":"","end":true})",
       R"({"type":"voice_listen","request_id":"r","node_id":null,"listen_id":")" + kId +
           R"(","model_id":null,"language":null,"vad":true,"min_silence_ms":500,"min_phrase_ms":200,"pcm":"","end":true})"},
      {R"({"type":"voice_speak","request_id":"r","text":"hi","speed":1.25,"language":"en"})",
       R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":"en","text":"hi","speed":1.25})"},
      // An empty configuration is one of defaults, written whole.
      {R"({"type":"set_voice_config","config":{}})",
       R"({"type":"set_voice_config","node_id":null,"config":)" + kConfigDefaults +
           R"(,"api_key":null})"},
      {R"({"type":"save_backup_settings","settings":{}})",
       R"({"type":"save_backup_settings","settings":)" + kBackupDefaults + "}"},
      {R"({"type":"restore_knowledge_snapshot","snapshot":[7,")" + kAt + R"("]})",
       R"({"type":"restore_knowledge_snapshot","snapshot":{"version":7,"created_at":")" + kAt +
           R"(","agent_docs":[],"agent_assets":[],"agent_vars":null,"knowledge":[],"notes":[]}})"},
      {R"({"type":"restore_backup_version","id":"2025-01-15"})",
       R"({"type":"restore_backup_version","id":"2025-01-15"})"},
  };
  // These are requests, so they need the client's reader and writer. The tables of replies further
  // down use read_and_write, whose errors name ServerMessage.
  expect_cases(read_and_write_client, cases);
}

// Builds the message in memory because JSON has no way to write NaN or infinity, so no input text
// could bring such a speed to the writer. The optional fields are left unset and must come out as
// null.
std::string write_speak(float speed) {
  proto::ClientMessage::VoiceSpeak speak{};
  speak.request_id = "r";
  speak.text = "hi";
  speak.speed = speed;
  return write_client_message_json(ClientMessage{speak});
}

TEST(KnowledgeMessages, SpeedThatIsNotFiniteIsWrittenAsNull) {
  // Null keeps the output valid JSON, where a bare `nan` or `inf` would make the whole message
  // unreadable.
  const std::string expected_null =
      R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":null,"text":"hi","speed":null})";
  EXPECT_EQ(write_speak(NAN), expected_null);
  EXPECT_EQ(write_speak(INFINITY), expected_null);
  // The speed must be written as the shortest text that gives the same float. Widened to a double
  // first, 0.1f would come out as 0.10000000149011612.
  EXPECT_EQ(
      write_speak(0.1f),
      R"({"type":"voice_speak","request_id":"r","node_id":null,"voice_id":null,"language":null,"text":"hi","speed":0.1})");
}

TEST(KnowledgeMessages, VoiceKeyNeverShownInDiagnostics) {
  // The request is read from text as a real one would be, so the key lies in the message itself
  // when the diagnostic text is made from it.
  auto m = read_client_message(
      R"({"type":"set_voice_config","config":{"has_api_key":true},"api_key":"k-1"})");
  // Must stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(m);
  EXPECT_EQ(diagnostic_text(*m).find("k-1"), std::string::npos);
  // Without this check the one above would also pass if the diagnostic text left the field out or
  // came back empty. It shows that the field is listed as given, with only its value hidden.
  EXPECT_NE(diagnostic_text(*m).find("api_key: Some([redacted])"), std::string::npos);
}

TEST(KnowledgeMessages, ReadAndWrittenAgain) {
  // A reply may come as an object or as an array that starts with the tag and gives the fields in
  // order; both are written back as the same object. In `["knowledge_restored",3,0]` the 3 becomes
  // "records" and the 0 "notes". Trailing fields with a default may be missing from an array, so a
  // status of eight elements ends with "backup" and leaves the two "last_backup" fields null. The
  // entry given as an array also has an offset to convert: 12:30 at +02:00 is written as 10:30Z.
  const MessageCase cases[] = {
      {R"({"type":"knowledge_entries","entries":[]})",
       R"({"type":"knowledge_entries","entries":[],"kind":null})"},
      {R"({"type":"knowledge_entries","entries":[],"kind":null})",
       R"({"type":"knowledge_entries","entries":[],"kind":null})"},
      {R"({"type":"knowledge_entries","entries":[)" + kEntryIn + R"(],"kind":"lesson"})",
       R"({"type":"knowledge_entries","entries":[)" + kEntryOut + R"(],"kind":"lesson"})"},
      // One element: the kind is none.
      {R"(["knowledge_entries",[]])", R"({"type":"knowledge_entries","entries":[],"kind":null})"},
      // The defaulted fields of an entry in the array form, and a limited applicability.
      {R"({"type":"knowledge_saved","entry":[")" + kId +
           R"(","memory","approved","r","n","b",null,{"os":["linux"]},true,")" + kAt +
           R"(","2025-01-15T12:30:00+02:00"]})",
       R"({"type":"knowledge_saved","entry":{"id":")" + kId +
           R"(","kind":"memory","status":"approved","repo":"r",)"
           R"("name":"n","body":"b","source":null,"applies_to":{"os":["linux"]},"deleted":true,"created_at":")" +
           kAt + R"(","updated_at":")" + kAt + R"("}})"},
      {R"({"type":"knowledge_error","message":"m","x":1})",
       R"({"type":"knowledge_error","message":"m"})"},
      // A check of three elements; the backup's other fields keep their defaults.
      {R"({"type":"ai_setup","status":{)" + kStatusHead.substr(0, kStatusHead.size() - 2) +
           R"([["k","K","ok"]],"backup":{"target":"off"}}})",
       R"({"type":"ai_setup","status":{"node_id":null,"node_name":"n","user":"u","enabled":true,"agent_sync":"two_way",)"
       R"("cli_auto_update":false,"checks":[{"key":"k","label":"K","state":"ok","detail":null}],)"
       R"("backup":{"target":"off","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30},)"
       R"("last_backup_at":null,"last_backup_error":null}})"},
      // Eight elements; an empty backup array holds the defaults.
      {R"({"type":"ai_setup","status":[null,"n","u",false,"manual",true,[],[]]})",
       R"({"type":"ai_setup","status":{"node_id":null,"node_name":"n","user":"u","enabled":false,"agent_sync":"manual",)"
       R"("cli_auto_update":true,"checks":[],"backup":)" +
           kBackupDefaults + R"(,"last_backup_at":null,"last_backup_error":null}})"},
      {voice_status("{}"), voice_status_out(kConfigDefaults)},
      // One provider given; then both providers, an endpoint array and a thread count.
      {voice_status(R"(["openai_compatible"])"),
       voice_status_out(
           R"({"stt_provider":"openai_compatible","tts_provider":"local","endpoint":{"base_url":"",)"
           R"("stt_model":"","tts_model":"","tts_voice":""},"threads":0,"has_api_key":false})")},
      {voice_status(R"(["local","openai_compatible",["http://h"],2])"),
       voice_status_out(
           R"({"stt_provider":"local","tts_provider":"openai_compatible","endpoint":{"base_url":"http://h",)"
           R"("stt_model":"","tts_model":"","tts_voice":""},"threads":2,"has_api_key":false})")},
      // The array form gives the optional fields as null elements; assets, voices and progress.
      {R"({"type":"voice_status","status":[")" + kId +
           R"(","n",true,[["w","stt","Whisper",["en"],10,false,true,"",[["v","V","en"]]]],[],["w",1,2,false,[]],"e",true]})",
       R"({"type":"voice_status","status":{"node_id":")" + kId +
           R"(","node_name":"n","supported":true,"assets":[{"id":"w","kind":"stt","label":"Whisper","languages":["en"],)"
           R"("download_bytes":10,"installed":false,"recommended":true,"note":"","voices":[{"id":"v","label":"V","language":"en"}]}],)"
           R"("config":)" +
           kConfigDefaults +
           R"(,"installing":{"asset_id":"w","done_bytes":1,"total_bytes":2,"unpacking":false,"queued":[]},"error":"e","engine_running":true}})"},
      {R"({"type":"voice_heard","request_id":"r","listen_id":")" + kId +
           R"(","heard":[true,["hi"]]})",
       R"({"type":"voice_heard","request_id":"r","listen_id":")" + kId +
           R"(","heard":{"speaking":true,"texts":["hi"]},"error":null})"},
      {R"(["voice_heard","r",")" + kId + R"(",{"speaking":false,"texts":[]}])",
       R"({"type":"voice_heard","request_id":"r","listen_id":")" + kId +
           R"(","heard":{"speaking":false,"texts":[]},"error":null})"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":22050,"pcm":"","error":null})",
       R"({"type":"voice_spoken","request_id":"r","sample_rate":22050,"pcm":"","error":null})"},
      {R"(["voice_spoken","r",16000,"AAE=","no voice"])",
       R"({"type":"voice_spoken","request_id":"r","sample_rate":16000,"pcm":"AAE=","error":"no voice"})"},
      // A note without its vault has the empty vault.
      {R"({"type":"knowledge_snapshot_data","snapshot":{"version":4294967295,"created_at":")" +
           kAt + R"(","notes":[{"path":"p","content":"c"}],"agent_vars":null,"knowledge":[)" +
           kEntryIn + "]}}",
       R"({"type":"knowledge_snapshot_data","snapshot":{"version":4294967295,"created_at":")" +
           kAt + R"(","agent_docs":[],"agent_assets":[],"agent_vars":null,"knowledge":[)" +
           kEntryOut + R"(],"notes":[{"vault_id":"","path":"p","content":"c"}]}})"},
      {R"(["knowledge_restored",3,0])", R"({"type":"knowledge_restored","records":3,"notes":0})"},
      {R"({"type":"backup_versions","versions":[["v1",")" + kAt + R"(",0]]})",
       R"({"type":"backup_versions","versions":[{"id":"v1","created_at":")" + kAt +
           R"(","size":0}]})"},
  };
  // The `substr` in the table cuts the two characters `[]` from the end of kStatusHead, so that a
  // filled list of checks can follow `"checks":`. This holds only while "checks" is the last key
  // there and its list is empty. The snapshot's version 4294967295 is the largest a u32 can hold;
  // the table of errors below has 4294967296 refused for other u32 fields.
  expect_cases(read_and_write, cases);
}

// An error is raised where reading first meets it, and missing fields are looked for only when the
// object ends. A case can therefore hold just the bad value: `{"status":"done"}` reports the
// unknown name, not the missing `id`. When several fields are missing, the first in declared order
// is named, so an entry without "id" and "body" reports `id`.
TEST(KnowledgeMessages, ReadErrors) {
  // The tag does not count towards a length, so `["knowledge_entries"]` has length 0. For an array
  // that is too short, the length reported is the position of the first missing field without a
  // default. An entry of six elements passes over "source", "applies_to" and "deleted" at
  // positions 6 to 8 and fails at "created_at", hence 9; an empty AI status passes over "node_id"
  // and reports 1. An array that is too long reports its real length and uses the other wording,
  // "expected 2 elements in sequence".
  const MessageCase cases[] = {
      {R"({"type":"knowledge_entries","entries":[],"kind":"skill"})",
       "error: unknown variant `skill`, expected `lesson` or `memory`"},
      {R"({"type":"knowledge_entries","kind":"lesson"})", "error: missing field `entries`"},
      {R"({"type":"knowledge_entries","entries":null})",
       "error: invalid type: null, expected a sequence"},
      {R"(["knowledge_entries"])",
       "error: invalid length 0, expected struct variant ServerMessage::KnowledgeEntries with 2 "
       "elements"},
      {R"(["knowledge_entries",[],null,1])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["knowledge_error"])",
       "error: invalid length 0, expected struct variant ServerMessage::KnowledgeError with 1 "
       "element"},
      {R"(["knowledge_error","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"knowledge_error","message":null})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"ai_setup","status":null})",
       "error: invalid type: null, expected struct AiSetupStatus"},
      {R"({"type":"voice_status","status":null})",
       "error: invalid type: null, expected struct VoiceNodeStatus"},
      // Knowledge entries: defaulted fields passed over before the first one without a default.
      {R"({"type":"knowledge_saved","entry":[")" + kId + R"(","lesson","proposed",null,"n","b"]})",
       "error: invalid length 9, expected struct KnowledgeEntry with 11 elements"},
      {R"({"type":"knowledge_saved","entry":[")" + kId + R"(","lesson","proposed"]})",
       "error: invalid length 4, expected struct KnowledgeEntry with 11 elements"},
      {R"({"type":"knowledge_saved","entry":{"applies_to":null}})",
       "error: invalid type: null, expected struct AgentApplicability"},
      {R"({"type":"knowledge_saved","entry":{"deleted":null}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"knowledge_saved","entry":{"kind":"lesson","status":"proposed","name":"n"}})",
       "error: missing field `id`"},
      {R"({"type":"knowledge_saved","entry":{"status":"done"}})",
       "error: unknown variant `done`, expected `proposed` or `approved`"},
      // AI set-up and backup records.
      {R"({"type":"ai_setup","status":{"backup":{"keep_versions":4294967296}}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"ai_setup","status":{"backup":{"keep_versions":-1}}})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"ai_setup","status":{"backup":{"keep_versions":30.0}}})",
       "error: invalid type: floating point `30.0`, expected u32"},
      {R"({"type":"ai_setup","status":{"backup":{"keep_versions":null}}})",
       "error: invalid type: null, expected u32"},
      {R"({"type":"ai_setup","status":{"backup":{"target":"S3"}}})",
       "error: unknown variant `S3`, expected one of `cloud`, `git`, `s3`, `off`"},
      {R"({"type":"ai_setup","status":{)" + kStatusHead + "}}", "error: missing field `backup`"},
      {R"({"type":"ai_setup","status":[]})",
       "error: invalid length 1, expected struct AiSetupStatus with 10 elements"},
      {R"({"type":"ai_setup","status":{"checks":[["k","K","warning"]]}})",
       "error: unknown variant `warning`, expected one of `ok`, `missing`, `not_applicable`, "
       "`disabled`, `error`"},
      {R"({"type":"backup_versions","versions":[{"id":"v","created_at":")" + kAt +
           R"(","size":-1}]})",
       "error: invalid value: integer `-1`, expected u64"},
      // Voice replies.
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":1,"error":"failed"})",
       "error: missing field `pcm`"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":1,"pcm":"","error":null,"error":"x"})",
       "error: duplicate field `error`"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":1.0,"pcm":""})",
       "error: invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":-1,"pcm":""})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"voice_spoken","request_id":"r","sample_rate":1,"pcm":"AAE"})",
       "error: Invalid padding"},
      {R"({"type":"voice_heard","request_id":"r","listen_id":"x","heard":[true,[]]})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"(["voice_heard","r",")" + kId + R"("])",
       "error: invalid length 2, expected struct variant ServerMessage::VoiceHeard with 4 "
       "elements"},
      {R"(["voice_heard","r",")" + kId + R"(",[true,[]],null,1])",
       "error: invalid length 5, expected 4 elements in sequence"},
      {R"(["voice_spoken","r",1])",
       "error: invalid length 2, expected struct variant ServerMessage::VoiceSpoken with 4 "
       "elements"},
      // Voice records.
      {R"({"type":"voice_heard","request_id":"r","listen_id":")" + kId +
           R"(","heard":[["hi"],true]})",
       "error: invalid type: sequence, expected a boolean"},
      {R"({"type":"voice_status","status":[null,"n",true,[],{},null,null]})",
       "error: invalid length 7, expected struct VoiceNodeStatus with 8 elements"},
      {R"({"type":"voice_status","status":{"node_id":"n"}})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"voice_status","status":{"node_name":"n","supported":true,"assets":[],"engine_running":false}})",
       "error: missing field `config`"},
      {R"({"type":"voice_status","status":{"assets":[{"note":null}]}})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"voice_status","status":{"assets":[{"kind":"gpu"}]}})",
       "error: unknown variant `gpu`, expected one of `runtime`, `stt`, `tts`"},
      {R"({"type":"voice_status","status":{"assets":[{"download_bytes":-1}]}})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"voice_status","status":{"assets":[["w","stt","W",[],1,true,true,""]]}})",
       "error: invalid length 8, expected struct VoiceAssetStatus with 9 elements"},
      {R"({"type":"voice_status","status":{"installing":{"unpacking":1}}})",
       "error: invalid type: integer `1`, expected a boolean"},
      {voice_status(R"({"threads":4294967296})"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {voice_status(R"({"endpoint":null})"),
       "error: invalid type: null, expected struct VoiceEndpointConfig"},
      {voice_status(R"({"endpoint":{"base_url":null}})"),
       "error: invalid type: null, expected a string"},
      {voice_status(R"({"endpoint":["a","b","c","d","e"]})"),
       "error: invalid length 5, expected 4 elements in sequence"},
      {voice_status(R"({"stt_provider":"openai"})"),
       "error: unknown variant `openai`, expected `local` or `openai_compatible`"},
      // Snapshot and backup replies.
      {R"({"type":"knowledge_restored","records":1})", "error: missing field `notes`"},
      {R"({"type":"knowledge_restored"})", "error: missing field `records`"},
      {R"({"type":"knowledge_restored","records":-1,"notes":0})",
       "error: invalid value: integer `-1`, expected usize"},
      {R"({"type":"knowledge_restored","records":1.0,"notes":0})",
       "error: invalid type: floating point `1.0`, expected usize"},
      {R"(["knowledge_restored",1])",
       "error: invalid length 1, expected struct variant ServerMessage::KnowledgeRestored with 2 "
       "elements"},
      {R"({"type":"backup_versions","versions":{}})",
       "error: invalid type: map, expected a sequence"},
      {R"(["backup_versions",[],[]])", "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"knowledge_snapshot_data"})", "error: missing field `snapshot`"},
      {R"({"type":"knowledge_snapshot_data","snapshot":null})",
       "error: invalid type: null, expected struct KnowledgeSnapshot"},
      {R"({"type":"knowledge_snapshot_data","snapshot":[1]})",
       "error: invalid length 1, expected struct KnowledgeSnapshot with 7 elements"},
      {R"({"type":"knowledge_snapshot_data","snapshot":{"version":-1}})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"type":"knowledge_snapshot_data","snapshot":{"notes":null}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"knowledge_snapshot_data","snapshot":{"notes":[[]]}})",
       "error: invalid length 1, expected struct SnapshotNote with 3 elements"},
      {R"({"type":"knowledge_snapshot_data","snapshot":{"notes":[{"content":"c"}]}})",
       "error: missing field `path`"},
  };
  // A default covers a key that is left out, not one given as null: "deleted" may be absent, but
  // `"deleted":null` is refused, while "repo" accepts null because it is optional. A key given as
  // null still counts as given, so a second "error" after `"error":null` is a duplicate. For
  // integers, -1 and 4294967296 are invalid values, whereas 30.0 is an invalid type even though it
  // has no fraction.
  expect_cases(read_and_write, cases);
}

// The front end's snapshot, voice configuration and backup settings arrive as parsed JSON values.
TEST(KnowledgeMessages, RecordsAsFrontEndArguments) {
  // Replaces the splicing of kAt used above, so each case can stay one plain raw string. The text
  // must be in the form the writer uses, because the mark also appears in the expected output.
  const std::pair<std::string_view, std::string_view> marks[] = {{"$AT", "2025-01-15T10:30:00Z"}};
  // "vault_id" comes last in the note that is read and first in the one written. The error cases
  // show that "created_at" has no default, and that a list with a default still refuses null.
  const MessageCase snapshots[] = {
      {R"({"version":2,"created_at":"$AT","notes":[{"path":"p","content":"c","vault_id":"v"}]})",
       R"({"version":2,"created_at":"$AT","agent_docs":[],"agent_assets":[],"agent_vars":null,"knowledge":[],)"
       R"("notes":[{"vault_id":"v","path":"p","content":"c"}]})"},
      {R"({"version":2})", "error: missing field `created_at`"},
      {R"({"version":2,"created_at":"$AT","knowledge":null})",
       "error: invalid type: null, expected a sequence"},
  };
  // The record type is given as a template argument because a record on its own has no tag from
  // which a reader could choose it.
  expect_marked(read_value_and_write<proto::KnowledgeSnapshot>, marks, snapshots);
  // An endpoint given in part keeps the defaults of its other fields: with only "tts_voice" set,
  // the remaining three stay empty strings. The first case relies on every field of the
  // configuration having a default.
  const MessageCase configs[] = {
      {R"({})", kConfigDefaults},
      {R"({"tts_provider":"openai_compatible","endpoint":{"tts_voice":"alloy"},"threads":4,"has_api_key":true})",
       R"({"stt_provider":"local","tts_provider":"openai_compatible","endpoint":{"base_url":"","stt_model":"",)"
       R"("tts_model":"","tts_voice":"alloy"},"threads":4,"has_api_key":true})"},
      {R"({"threads":-1})", "error: invalid value: integer `-1`, expected u32"},
  };
  // These cases contain no mark; the list is passed only because expect_marked is called with one
  // here.
  expect_marked(read_value_and_write<proto::VoiceNodeConfig>, marks, configs);
  // A "git_remote" given as null ends up the same as the "s3_prefix" that is left out. The names
  // of targets are compared exactly here too, so `S3` is refused although `s3` is known.
  const MessageCase backups[] = {
      {R"({"target":"git","git_dir":"/k","git_remote":null})",
       R"({"target":"git","git_dir":"/k","git_remote":null,"s3_prefix":null,"keep_versions":30})"},
      {R"({"target":"S3"})",
       "error: unknown variant `S3`, expected one of `cloud`, `git`, `s3`, `off`"},
  };
  expect_marked(read_value_and_write<proto::BackupSettings>, marks, backups);
}

}  // namespace
}  // namespace korvel::testing
