// Notes vaults, knowledge entries, agent documents, AI set-up and backups, and knowledge
// snapshots: defaulted fields that refuse null, optional ones that read it as none, and the
// array position named when a defaulted field is followed by a required one.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$I" an id, "$T" a time; "$SETTINGS" the required keys of a vault's settings.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$SETTINGS",
     R"("vault_id":"v","name":"n","held":true,"nodes":[],"configured":true,"enabled":true,)"
     R"("resolved_dir":"/v","access_key_set":false,"secret_key_set":false,"sync_interval_secs":60,)"
     R"("sync_enabled":false)"},
    {"$I", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(KnowledgeRecords, VaultSettingsAndSummaries) {
  const MessageCase settings[] = {
      {"{$SETTINGS,\"bucket\":null}",
       R"({"vault_id":"v","name":"n","held":true,"nodes":[],"configured":true,"enabled":true,)"
       R"("local_dir":null,"user":null,"resolved_dir":"/v","bucket":null,"prefix":null,"endpoint":null,)"
       R"("region":null,"access_key_set":false,"secret_key_set":false,"sync_interval_secs":60,)"
       R"("sync_enabled":false})"},
      {"{$SETTINGS,\"held\":1}", "error: duplicate field `held`"},
      {R"({"vault_id":"v","name":"n","held":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"vault_id":"v","sync_interval_secs":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"(["v","n",true,[],true,true,null])",
       "error: invalid length 8, expected struct NotesSettings with 17 elements"},
  };
  expect_type_cases("NotesSettings", kMarks, settings);
  const MessageCase summary[] = {
      {R"(["v","n",false,["a"],true])",
       R"({"id":"v","name":"n","held":false,"nodes":["a"],"sync_enabled":true})"},
  };
  expect_type_cases("VaultSummary", kMarks, summary);
  const MessageCase open_router[] = {
      {"[true]", R"({"api_key_set":true,"api_key_source":null})"},
      {R"({"api_key_set":true,"api_key_source":"environment"})",
       R"({"api_key_set":true,"api_key_source":"environment"})"},
      {R"({"api_key_set":true,"api_key_source":"Environment"})",
       "error: unknown variant `Environment`, expected `config` or `environment`"},
  };
  expect_type_cases("OpenRouterSettings", kMarks, open_router);
}

TEST(KnowledgeRecords, Entries) {
  const MessageCase cases[] = {
      {R"({"id":"$I","kind":"memory","status":"approved","name":"n","body":"b","created_at":"$T",)"
       R"("updated_at":"$T","repo":null})",
       R"({"id":"$I","kind":"memory","status":"approved","repo":null,"name":"n","body":"b",)"
       R"("source":null,"applies_to":{},"deleted":false,"created_at":"$T","updated_at":"$T"})"},
      {R"(["$I","lesson","proposed",null,"n","b"])",
       "error: invalid length 9, expected struct KnowledgeEntry with 11 elements"},
      {R"(["$I","lesson","proposed"])",
       "error: invalid length 4, expected struct KnowledgeEntry with 11 elements"},
      {R"({"id":"$I","kind":"lesson","status":"proposed","applies_to":null})",
       "error: invalid type: null, expected struct AgentApplicability"},
      {R"({"id":"$I","kind":"rule"})",
       "error: unknown variant `rule`, expected `lesson` or `memory`"},
      {R"({"kind":"lesson","name":"n"})", "error: missing field `id`"},
  };
  expect_type_cases("KnowledgeEntry", kMarks, cases);
}

TEST(KnowledgeRecords, AgentDocuments) {
  const MessageCase target[] = {
      {R"({"key":"k","mode":"shared","enabled":true})",
       R"({"key":"k","mode":"shared","content":"","enabled":true,"applies_to":{}})"},
      {R"({"key":"k","mode":"shared","enabled":true,"content":null})",
       "error: invalid type: null, expected a string"},
      {R"({"key":"k","mode":"Overlay","enabled":true})",
       "error: unknown variant `Overlay`, expected one of `shared`, `overlay`, `custom`"},
  };
  expect_type_cases("AgentDocTarget", kMarks, target);
  const MessageCase record[] = {
      {R"({"id":"$I","scope":{"kind":"user","project_id":"$I"},"targets":[],"created_at":"$T",)"
       R"("updated_at":"$T"})",
       R"({"id":"$I","scope":{"kind":"user"},"shared":"","targets":[],"created_at":"$T","updated_at":"$T"})"},
      {R"({"id":"$I","scope":{"kind":"user"},"created_at":"$T","updated_at":"$T"})",
       "error: missing field `targets`"},
      {R"(["$I",{"kind":"user"}])",
       "error: invalid length 3, expected struct AgentDocRecord with 6 elements"},
      {R"({"id":"$I","scope":{"kind":"project"}})", "error: missing field `project_id`"},
      {R"({"id":"$I","scope":{"kind":"team"}})",
       "error: unknown variant `team`, expected `user` or `project`"},
  };
  expect_type_cases("AgentDocRecord", kMarks, record);
  const MessageCase status[] = {
      {R"(["k","K","/a",true,"in_sync"])",
       R"({"key":"k","label":"K","abs_path":"/a","enabled":true,"state":"in_sync"})"},
      {R"(["k","K","/a",true,"edited"])",
       "error: unknown variant `edited`, expected one of `missing`, `in_sync`, `outdated`, "
       "`local_edit`, `diverged`, `not_applicable`, `not_installed`, `unsupported`, "
       "`render_error`"},
  };
  expect_type_cases("AgentDocTargetStatus", kMarks, status);
  const MessageCase discovered[] = {
      {R"({"key":"k","label":"K","abs_path":"/a","exists":false})",
       R"({"key":"k","label":"K","abs_path":"/a","exists":false})"},
  };
  expect_type_cases("DiscoveredAgentFile", kMarks, discovered);
}

TEST(KnowledgeRecords, SetUpAndBackups) {
  const MessageCase backup[] = {
      {"{}",
       R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30})"},
      {R"({"target":"off"})",
       R"({"target":"off","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30})"},
      {R"({"keep_versions":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"keep_versions":30.0})", "error: invalid type: floating point `30.0`, expected u32"},
      {R"({"keep_versions":null})", "error: invalid type: null, expected u32"},
      {R"({"target":"S3"})",
       "error: unknown variant `S3`, expected one of `cloud`, `git`, `s3`, `off`"},
  };
  expect_type_cases("BackupSettings", kMarks, backup);
  const MessageCase status[] = {
      {R"([null,"n","u",true,"manual",false,[["k","K","ok"]],{}])",
       R"({"node_id":null,"node_name":"n","user":"u","enabled":true,"agent_sync":"manual",)"
       R"("cli_auto_update":false,"checks":[{"key":"k","label":"K","state":"ok","detail":null}],)"
       R"("backup":{"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30},)"
       R"("last_backup_at":null,"last_backup_error":null})"},
      {"[]", "error: invalid length 1, expected struct AiSetupStatus with 10 elements"},
      {R"({"node_name":"n","user":"u","enabled":true,"agent_sync":"two_way","cli_auto_update":true,)"
       R"("checks":[]})",
       "error: missing field `backup`"},
      {R"({"node_name":"n","checks":[["k","K","warning"]]})",
       "error: unknown variant `warning`, expected one of `ok`, `missing`, `not_applicable`, "
       "`disabled`, `error`"},
  };
  expect_type_cases("AiSetupStatus", kMarks, status);
  const MessageCase version[] = {
      {R"(["any","$T",1])", R"({"id":"any","created_at":"$T","size":1})"},
      {R"(["any","$T",-1])", "error: invalid value: integer `-1`, expected u64"},
  };
  expect_type_cases("BackupVersion", kMarks, version);
}

TEST(KnowledgeRecords, Snapshots) {
  const MessageCase snapshot[] = {
      {R"([4294967295,"$T"])",
       R"({"version":4294967295,"created_at":"$T","agent_docs":[],"agent_assets":[],"agent_vars":null,)"
       R"("knowledge":[],"notes":[]})"},
      {"[1]", "error: invalid length 1, expected struct KnowledgeSnapshot with 7 elements"},
      {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"version":1,"created_at":"$T","agent_vars":null,"notes":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("KnowledgeSnapshot", kMarks, snapshot);
  const MessageCase note[] = {
      {R"({"path":"p","content":"c"})", R"({"vault_id":"","path":"p","content":"c"})"},
      {R"({"content":"c"})", "error: missing field `path`"},
      {"[]", "error: invalid length 1, expected struct SnapshotNote with 3 elements"},
  };
  expect_type_cases("SnapshotNote", kMarks, note);
}

}  // namespace
}  // namespace korvel::testing
