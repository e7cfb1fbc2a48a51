// Node commands, feature flags, SSH, knowledge and AI set-up, plugins and workspace layouts
// written into JSON values.

#include <string_view>
#include <utility>

#include "protocol/cluster_records.h"
#include "protocol/knowledge.h"
#include "protocol/plugin_records.h"
#include "protocol/ssh.h"
#include "protocol/workspace_layouts.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// The text of $C itself holds $U and $T, so it stands above them: one pass down the table then
// leaves no mark behind. It has no braces because it is spliced in among the other keys of an
// object, as in {$C,"auth":...}.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$C",
     R"("id":"$U","name":"box","host":"h","username":"u","created_at":"$T","updated_at":"$T")"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Each pair holds the JSON read and the value expected from it. Expected texts list their keys in
// byte order at every level, whatever the input did: "percent" stands before "state" although the
// input has them the other way round. A key added to a record belongs in its sorted place here.
TEST(SettingsValueWriters, NodeCommandsAndFeatureFlags) {
  // An absent args reads as an empty list and an absent enabled as true, and both are then written
  // out.
  const MessageCase commands[] = {
      {R"({"name":"b","program":"make"})",
       R"({"args":[],"enabled":true,"name":"b","program":"make"})"},
  };
  expect_value_writes<NodeCommand>(kMarks, commands);
  // A remote part is written when the input had one, and inside it percent is likewise missing for
  // the "on" state; no null stands in for either.
  const MessageCase features[] = {
      {R"({"id":"f","enabled":false,"source":"default"})",
       R"({"enabled":false,"id":"f","source":"default"})"},
      {R"({"id":"f","enabled":true,"source":"remote","remote":{"state":"rollout","percent":25}})",
       R"({"enabled":true,"id":"f","remote":{"percent":25,"state":"rollout"},"source":"remote"})"},
      {R"({"id":"f","enabled":true,"source":"remote","remote":{"state":"on"}})",
       R"({"enabled":true,"id":"f","remote":{"state":"on"},"source":"remote"})"},
  };
  expect_value_writes<ResolvedFeature>(kMarks, features);
  // An empty object is a complete config, filled with false, an empty map and 0. Overrides given
  // as z, a come out as a, z, and updated_at is signed, so -2 survives.
  const MessageCase cluster[] = {
      {R"({})", R"({"early_access":false,"overrides":{},"updated_at":0})"},
      {R"({"overrides":{"z":true,"a":false},"updated_at":-2})",
       R"({"early_access":false,"overrides":{"a":false,"z":true},"updated_at":-2})"},
  };
  expect_value_writes<ClusterFeatureConfig>(kMarks, cluster);
}

TEST(SettingsValueWriters, SshConnectionsLeaveOutAnAbsentRemoteFolder) {
  // Absent and empty differ for remote_dir: no key in gives no key out, while "" is written as "".
  // An absent node_id becomes null instead, and port falls back to 22. 65535 is the largest port
  // that sixteen bits can hold.
  const MessageCase cases[] = {
      {R"({$C,"auth":{"method":"agent"}})",
       R"({"auth":{"method":"agent"},"created_at":"$T","extra_args":[],"host":"h","id":"$U","name":"box","node_id":null,"port":22,"updated_at":"$T","username":"u"})"},
      {R"({$C,"remote_dir":"","port":65535,"auth":{"method":"saved_key","credential_id":"$U"}})",
       R"({"auth":{"credential_id":"$U","method":"saved_key"},"created_at":"$T","extra_args":[],"host":"h","id":"$U","name":"box","node_id":null,"port":65535,"remote_dir":"","updated_at":"$T","username":"u"})"},
      {R"({$C,"auth":{"method":"key_stored","key_set":true,"passphrase_set":true}})",
       R"({"auth":{"key_set":true,"method":"key_stored","passphrase_set":true},"created_at":"$T","extra_args":[],"host":"h","id":"$U","name":"box","node_id":null,"port":22,"updated_at":"$T","username":"u"})"},
  };
  expect_value_writes<SshConnection>(kMarks, cases);
  const MessageCase reasons[] = {{R"("host_key_changed")", R"("host_key_changed")"}};
  expect_value_writes<SshFailureReason>(kMarks, reasons);
}

TEST(SettingsValueWriters, KnowledgeAndAiSetUp) {
  const MessageCase entries[] = {
      {R"({"id":"$U","kind":"memory","status":"approved","name":"n","body":"b","deleted":true,"created_at":"$T","updated_at":"$T"})",
       R"({"applies_to":{},"body":"b","created_at":"$T","deleted":true,"id":"$U","kind":"memory","name":"n","repo":null,"source":null,"status":"approved","updated_at":"$T"})"},
  };
  expect_value_writes<KnowledgeEntry>(kMarks, entries);
  // Naming just the backup target fills in the rest: keep_versions becomes 30 and the git and S3
  // keys become null, as does the missing detail of the check.
  const MessageCase status[] = {
      {R"({"node_name":"n","user":"u","enabled":true,"agent_sync":"receive_only","cli_auto_update":false,"checks":[{"key":"k","label":"l","state":"not_applicable"}],"backup":{"target":"off"}})",
       R"({"agent_sync":"receive_only","backup":{"git_dir":null,"git_remote":null,"keep_versions":30,"s3_prefix":null,"target":"off"},"checks":[{"detail":null,"key":"k","label":"l","state":"not_applicable"}],)"
       R"("cli_auto_update":false,"enabled":true,"last_backup_at":null,"last_backup_error":null,"node_id":null,"node_name":"n","user":"u"})"},
  };
  expect_value_writes<AiSetupStatus>(kMarks, status);
}

TEST(SettingsValueWriters, PluginRecordsLeaveOutWhatTheyDoNotDeclare) {
  // What drops a description is emptiness, not blankness: "" disappears while a single space is
  // kept. In a view, the placement "sidebar" is dropped and "status" is written, but an empty run
  // list stays.
  const MessageCase manifests[] = {
      {R"({"id":"p","name":"n","version":"1","description":""})",
       R"({"id":"p","name":"n","version":"1"})"},
      {R"({"id":"p","name":"n","version":"1","description":" ","views":[{"id":"v","title":"t","placement":"sidebar","run":[]},{"id":"w","title":"t","icon":"i","placement":"status","run":["x"]}]})",
       R"({"description":" ","id":"p","name":"n","version":"1","views":[{"id":"v","run":[],"title":"t"},{"icon":"i","id":"w","placement":"status","run":["x"],"title":"t"}]})"},
  };
  expect_value_writes<PluginManifest>(kMarks, manifests);
  // The nested manifest keeps its own omissions, so no description or views key turns up in it,
  // while the record around it writes applies_to and removed though neither was given.
  const MessageCase records[] = {
      {R"({"id":"p","source":{"kind":"local","path":"/p","node_id":"$U"},"manifest":{"id":"p","name":"n","version":"1"},"manifest_hash":"h","enabled":false,"created_at":"$T","updated_at":"$T"})",
       R"({"applies_to":{},"created_at":"$T","enabled":false,"id":"p","manifest":{"id":"p","name":"n","version":"1"},"manifest_hash":"h","removed":false,"source":{"kind":"local","node_id":"$U","path":"/p"},"updated_at":"$T"})"},
  };
  expect_value_writes<PluginRecord>(kMarks, records);
  const MessageCase status[] = {
      {R"({"plugin_id":"p","state":"ready"})",
       R"({"hook_dropped":0,"hook_failures":0,"hook_runs":0,"plugin_id":"p","state":"ready"})"},
  };
  expect_value_writes<PluginNodeStatus>(kMarks, status);
  // Defaults are filled in at each depth of the view: the calendar gets months 1, the form field
  // gets required false and the submit button gets the tone "neutral".
  const MessageCase replies[] = {
      {R"({})", R"({})"},
      {R"({"view":{"blocks":[{"type":"calendar","start":"2024-05"},{"type":"error","message":"m"},{"type":"form","fields":[{"name":"n","label":"l","kind":"text","options":[{"value":"v","label":"L"}]}],"submit":{"label":"Go","action":"a"}}]}})",
       R"({"view":{"blocks":[{"months":1,"start":"2024-05","type":"calendar"},{"message":"m","type":"error"},)"
       R"({"fields":[{"kind":"text","label":"l","name":"n","options":[{"label":"L","value":"v"}],"required":false}],"submit":{"action":"a","label":"Go","tone":"neutral"},"type":"form"}]}})"},
  };
  expect_value_writes<PluginViewReply>(kMarks, replies);
}

TEST(SettingsValueWriters, WorkspacesAndLayoutsLeaveOutTheirDefaults) {
  // An absent sync is written as false, whereas an absent start_on_open leaves no key. In the
  // second slot the empty after list vanishes too. The ratio 0.25 is an exact binary fraction, so
  // it prints back without extra digits.
  const MessageCase workspaces[] = {
      {R"({})", R"({"sync":false})"},
      {R"({"start_on_open":true,"layouts":[{"id":"$U","name":"l","tree":{"type":"split","direction":"vertical","ratio":0.25,"children":[{"type":"leaf","slot":{"id":"$U","name":"a","kind":"shell"}},{"type":"leaf","slot":{"id":"$U","name":"b","kind":"command","after":[],"wait_for":{"kind":"port","port":80},"restart":{"kind":"on_failure","max_restarts":3,"window_secs":60}}}]}}]})",
       R"({"layouts":[{"id":"$U","name":"l","tree":{"children":[{"slot":{"id":"$U","kind":"shell","name":"a"},"type":"leaf"},)"
       R"({"slot":{"id":"$U","kind":"command","name":"b","restart":{"kind":"on_failure","max_restarts":3,"window_secs":60},"wait_for":{"kind":"port","port":80}},"type":"leaf"}],)"
       R"("direction":"vertical","ratio":0.25,"type":"split"}}],"start_on_open":true,"sync":false})"},
  };
  expect_value_writes<ProjectWorkspace>(kMarks, workspaces);
}

}  // namespace
}  // namespace korvel::testing
