// Pairing, clients, notices, reports, files, notes, search, voice and import records written
// into JSON values.

#include <string_view>
#include <utility>

#include "protocol/agents.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/git_records.h"
#include "protocol/node_admin.h"
#include "protocol/node_files.h"
#include "protocol/notes.h"
#include "protocol/project_files.h"
#include "protocol/projects.h"
#include "protocol/reports.h"
#include "protocol/voice_records.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

TEST(NodeStateValueWriters, PairingAndClients) {
  const MessageCase failures[] = {
      {R"({"kind":"weak"})", R"({"kind":"weak"})"},
      {R"({"kind":"locked","until_ms":-1})", R"({"kind":"locked","until_ms":-1})"},
  };
  expect_value_writes<PairFailure>(kMarks, failures);
  const MessageCase status[] = {
      {R"({"state":"none"})",
       R"({"created_at":null,"expires_at":null,"kind":null,"locked_until":null,"single_use":false,"state":"none"})"},
  };
  expect_value_writes<PairingStatus>(kMarks, status);
  const MessageCase clients[] = {
      {R"({"connection_id":"c","peer":"p","connected_at":1})",
       R"({"connected_at":1,"connection_id":"c","kind":null,"name":null,"peer":"p"})"},
      {R"({"connection_id":"c","kind":{"kind":"cli"},"peer":"p","connected_at":1})",
       R"({"connected_at":1,"connection_id":"c","kind":{"kind":"cli","platform":null},"name":null,"peer":"p"})"},
  };
  expect_value_writes<ConnectedClientInfo>(kMarks, clients);
  const MessageCase discovered[] = {
      {R"({"address":"a","tailscale_hostname":"h","is_olmet":true})",
       R"({"address":"a","daemon_version":null,"display_name":null,"hostname":"h","identity":null,"is_korvel_daemon":true,"reachable":false})"},
  };
  expect_value_writes<DiscoveredNode>(kMarks, discovered);
  const MessageCase rotated[] = {
      {R"({"node_id":"$U","name":"n"})", R"({"name":"n","node_id":"$U"})"}};
  expect_value_writes<TokenRotationNode>(kMarks, rotated);
  const MessageCase users[] = {
      {R"({"username":"u"})", R"({"home_dir":null,"is_system":false,"uid":null,"username":"u"})"},
  };
  expect_value_writes<OsUserInfo>(kMarks, users);
}

TEST(NodeStateValueWriters, NoticesAndSettings) {
  const MessageCase notices[] = {
      {R"({"level":"warning","code":"output_lagged","message":"m"})",
       R"({"code":"output_lagged","level":"warning","message":"m"})"},
      {R"({"level":"info","code":"output_lagged","message":"m","session_id":"$U"})",
       R"({"code":"output_lagged","level":"info","message":"m","session_id":"$U"})"},
  };
  expect_value_writes<ClientNotice>(kMarks, notices);
  const MessageCase open_router[] = {
      {R"({"api_key_set":false})", R"({"api_key_set":false,"api_key_source":null})"},
  };
  expect_value_writes<OpenRouterSettings>(kMarks, open_router);
}

TEST(NodeStateValueWriters, ReportsWriteEveryKey) {
  const MessageCase cases[] = {
      {R"({"id":"$U","source":"system","level":"info","title":"t","body":"","attachments":[{"id":"$U","name":"n","mime":"m","size":0}],"created_at":"$T","updated_at":"$T","read":false,"pinned":false,"agent":{"provider":"claude","conversation_id":"c"}})",
       R"({"agent":{"conversation_id":"c","provider":"claude","run_as_user":null,"working_dir":null},"agent_id":null,"archived":false,"attachments":[{"id":"$U","mime":"m","name":"n","size":0}],"body":"","created_at":"$T","id":"$U","level":"info",)"
       R"("node_id":null,"pinned":false,"posted_to":[],"project_id":null,"read":false,"run_id":null,"session_id":null,"source":"system","tags":[],"task_id":null,"task_name":null,"title":"t","updated_at":"$T"})"},
  };
  expect_value_writes<Report>(kMarks, cases);
}

TEST(NodeStateValueWriters, FilesNotesAndSearch) {
  const MessageCase entries[] = {
      {R"({"name":"n","path":"p","kind":"file","size":1,"is_symlink_dir":false})",
       R"({"kind":"file","name":"n","path":"p","size":1})"},
      {R"({"name":"n","path":"p","kind":"symlink","size":0,"modified":-3,"is_symlink_dir":true})",
       R"({"is_symlink_dir":true,"kind":"symlink","modified":-3,"name":"n","path":"p","size":0})"},
  };
  expect_value_writes<FsEntry>(kMarks, entries);
  const MessageCase changes[] = {
      {R"({"path":"a","status":"M"})", R"({"path":"a","status":"M"})"},
      {R"({"path":"a","status":"R","old_path":"b"})",
       R"({"old_path":"b","path":"a","status":"R"})"},
  };
  expect_value_writes<GitChange>(kMarks, changes);
  const MessageCase vaults[] = {
      {R"({"id":"v","name":"n","held":true,"nodes":[],"sync_enabled":false})",
       R"({"held":true,"id":"v","name":"n","nodes":[],"sync_enabled":false})"},
  };
  expect_value_writes<VaultSummary>(kMarks, vaults);
  const MessageCase settings[] = {
      {R"({"vault_id":"v","name":"n","held":false,"nodes":["a"],"configured":true,"enabled":true,"local_dir":null,"resolved_dir":"/r","bucket":null,"prefix":null,"endpoint":null,"region":null,"access_key_set":false,"secret_key_set":true,"sync_interval_secs":60,"sync_enabled":false})",
       R"({"access_key_set":false,"bucket":null,"configured":true,"enabled":true,"endpoint":null,"held":false,"local_dir":null,"name":"n","nodes":["a"],"prefix":null,"region":null,"resolved_dir":"/r","secret_key_set":true,"sync_enabled":false,"sync_interval_secs":60,"user":null,"vault_id":"v"})"},
  };
  expect_value_writes<NotesSettings>(kMarks, settings);
  const MessageCase hits[] = {
      {R"({"path":"p","line":1,"column":2,"line_text":"ab ab","matches":[{"start":3,"end":5},{"start":0,"end":2}],"before":[],"after":[]})",
       R"({"after":[],"before":[],"column":2,"line":1,"line_text":"ab ab","matches":[{"end":5,"start":3},{"end":2,"start":0}],"path":"p"})"},
  };
  expect_value_writes<TextSearchHit>(kMarks, hits);
  const MessageCase batches[] = {
      {R"({"paths":[],"truncated":true})", R"({"paths":[],"truncated":true})"},
  };
  expect_value_writes<FileChangeBatch>(kMarks, batches);
}

TEST(NodeStateValueWriters, VoiceToolServersAndImports) {
  const MessageCase voice[] = {
      {R"({"node_name":"n","supported":true,"assets":[{"id":"a","kind":"tts","label":"l","languages":[],"download_bytes":18446744073709551615,"installed":false,"recommended":true,"note":"","voices":[]}],)"
       R"("config":{"stt_provider":"local","tts_provider":"openai_compatible","endpoint":{"base_url":"","stt_model":"","tts_model":"","tts_voice":""},"threads":4294967295,"has_api_key":false},"engine_running":false})",
       R"({"assets":[{"download_bytes":18446744073709551615,"id":"a","installed":false,"kind":"tts","label":"l","languages":[],"note":"","recommended":true,"voices":[]}],)"
       R"("config":{"endpoint":{"base_url":"","stt_model":"","tts_model":"","tts_voice":""},"has_api_key":false,"stt_provider":"local","threads":4294967295,"tts_provider":"openai_compatible"},)"
       R"("engine_running":false,"error":null,"installing":null,"node_id":null,"node_name":"n","supported":true})"},
  };
  expect_value_writes<VoiceNodeStatus>(kMarks, voice);
  const MessageCase servers[] = {
      {R"({"name":"n","scope":"workspace","transport":"stdio","detail":"d"})",
       R"({"detail":"d","name":"n","scope":"workspace","transport":"stdio"})"},
  };
  expect_value_writes<McpServerInfo>(kMarks, servers);
  const MessageCase skipped[] = {
      {R"({"path":"p","reason":"already_project"})", R"({"path":"p","reason":"already_project"})"},
      {R"({"path":"p","reason":"invalid_path"})", R"({"path":"p","reason":"invalid_path"})"},
  };
  expect_value_writes<ProjectImportSkip>(kMarks, skipped);
}

}  // namespace
}  // namespace korvel::testing
