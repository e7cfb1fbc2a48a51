// The message handler's arms for the factory, plugins, time tracking, usage, notes and vaults,
// SSH, teams and the forges. Nearly all of them emit the message's fields under the event named
// after its tag; the table says where a message differs (another event name, the wire form as
// the payload, keys the wire form leaves out when absent). The factory's share replies go to the
// command that creates the share when one waits for them.

#include <array>
#include <span>
#include <string_view>

#include "app/api/event_sink.h"
#include "app/connection/message_arms.h"
#include "app/state/app_state.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/factory_share_records.h"

namespace korvel::app::conn {
namespace {

// How a message becomes its payload.
enum class Shape {
  fields,             // one key per field of the message
  whole_message,      // the message in its wire form, "type" first
  binary,             // the fields, with the bytes under "data_base64" instead of "data"
  settings_and_node,  // the keys of the settings record, and node_id
  settings_only,      // the keys of the settings record alone
};

struct Arm {
  std::string_view tag;
  std::string_view event = {};  // empty: "korvel:" and the tag in kebab case
  Shape shape = Shape::fields;
  // Keys the wire form leaves out when absent, present in the payload as null.
  std::span<const std::string_view> nulls = {};
  // Lists the wire form leaves out when empty, present in the payload as [].
  std::span<const std::string_view> empty_lists = {};
};

constexpr std::string_view kLastSync[] = {"last_sync_unix"};
constexpr std::string_view kNoteErrorNulls[] = {"path", "request_id", "vault_id"};
constexpr std::string_view kVaultNull[] = {"vault_id"};
constexpr std::string_view kSyncResultNulls[] = {"error", "last_sync_unix"};
constexpr std::string_view kKeyNulls[] = {"fingerprint", "public_key"};
constexpr std::string_view kErrorNull[] = {"error"};
constexpr std::string_view kDefaults[] = {"defaults"};

constexpr Arm kArms[] = {
    // The factory ("factory_action_result" and "factory_share_created" meet the share waiters
    // first).
    {"factory_board"},
    {"factory_files"},
    {"factory_file_text"},
    {"factory_repo_rules"},
    {"factory_users"},
    {"factory_action_result"},
    {"factory_inspection"},
    {"factory_card_journal"},
    {"factory_card_entry_added"},
    {"factory_holdouts"},
    {"factory_repos"},
    {"factory_shares"},
    {"factory_error"},
    // Plugins, time tracking and usage: the message as the node's own form.
    {"plugins", {}, Shape::whole_message},
    {"plugin_inspected", {}, Shape::whole_message},
    {"plugin_saved", {}, Shape::whole_message},
    {"plugin_removed", {}, Shape::whole_message},
    {"plugin_status", {}, Shape::whole_message},
    {"plugin_log", {}, Shape::whole_message},
    {"plugin_view_rendered", "korvel:plugin-view", Shape::whole_message},
    {"plugin_command_finished", {}, Shape::whole_message},
    {"plugin_error", {}, Shape::whole_message},
    {"time_data", {}, Shape::whole_message},
    {"time_project_saved", {}, Shape::whole_message},
    {"time_entry_saved", {}, Shape::whole_message},
    {"time_sync_saved", {}, Shape::whole_message},
    {"time_connectors", {}, Shape::whole_message},
    {"time_connector_saved", {}, Shape::whole_message},
    {"time_sync_run", {}, Shape::whole_message},
    {"time_tasks", {}, Shape::whole_message},
    {"time_sync_log", {}, Shape::whole_message},
    {"toggl_imported", {}, Shape::whole_message},
    {"time_error", {}, Shape::whole_message},
    {"usage_stats", {}, Shape::whole_message},
    {"usage_error", {}, Shape::whole_message},
    // Notes, vaults and their settings.
    {"note_list", {}, Shape::fields, kLastSync},
    {"note_content"},
    {"note_binary", {}, Shape::binary},
    {"note_saved"},
    {"note_write_conflict"},
    {"note_action_result"},
    {"note_search_results"},
    {"note_error", {}, Shape::fields, kNoteErrorNulls},
    {"notes_changed"},
    {"vault_list"},
    {"vault_created"},
    {"vaults_changed"},
    {"notes_settings", {}, Shape::settings_and_node},
    {"notes_settings_error", {}, Shape::fields, kVaultNull},
    {"open_router_settings", "korvel:openrouter-settings", Shape::settings_only},
    {"open_router_settings_error", "korvel:openrouter-settings-error"},
    {"notes_sync_result", {}, Shape::fields, kSyncResultNulls},
    {"notes_s3_test_result"},
    // SSH connections and credentials.
    {"ssh_connections"},
    {"ssh_connection_saved"},
    {"ssh_connection_deleted"},
    {"ssh_connected"},
    {"ssh_connect_failed", {}, Shape::fields, kKeyNulls},
    {"ssh_key_installed"},
    {"ssh_credentials"},
    {"ssh_credential_saved"},
    {"ssh_credential_deleted"},
    {"ssh_secret_moved_to_vault"},
    {"ssh_error"},
    // Teams and the agent models.
    {"team_created"},
    {"worker_spawned"},
    {"team_list"},
    {"team_updated"},
    {"team_deleted"},
    {"worker_result_received", "korvel:team-worker-result-received"},
    {"agent_model_list", {}, Shape::fields, kErrorNull, kDefaults},
    // GitHub.
    {"github_accounts"},
    {"github_token_saved"},
    {"github_snapshot"},
    {"github_pull_detail"},
    {"github_issue_detail"},
    {"github_repo_issues"},
    {"github_run_detail"},
    {"github_action_result"},
    {"github_check_log"},
    {"project_repos"},
    {"github_projects"},
    {"github_project_board"},
    {"github_project_item_moved"},
    {"github_project_error"},
    {"github_error"},
    // Azure DevOps.
    {"azure_devops_accounts"},
    {"azure_devops_token_saved"},
    {"azure_devops_snapshot"},
    {"azure_devops_pull_detail"},
    {"azure_devops_build_detail"},
    {"azure_devops_build_log"},
    {"azure_devops_work_item_detail"},
    {"azure_devops_action_result"},
    {"azure_devops_error"},
    // GitLab.
    {"gitlab_accounts"},
    {"gitlab_token_result"},
    {"gitlab_snapshot"},
    {"gitlab_error"},
};

const Arm* find_arm(std::string_view tag) {
  for (const Arm& arm : kArms) {
    if (arm.tag == tag) return &arm;
  }
  return nullptr;
}

json::Object payload_of(const ServerMessage& message, const Arm& arm) {
  json::Object fields = message_fields(message, arm.nulls);
  for (std::string_view key : arm.empty_lists) {
    if (!fields.find(key)) fields.insert(std::string(key), json::Value(json::Array{}));
  }
  if (arm.shape == Shape::binary) {
    json::Object out;
    for (const json::Member& member : fields.members()) {
      out.insert(member.key == "data" ? std::string("data_base64") : member.key, member.value);
    }
    return out;
  }
  if (arm.shape == Shape::settings_and_node || arm.shape == Shape::settings_only) {
    json::Object out;
    const json::Value* settings = fields.find("settings");
    if (settings && settings->kind() == json::Kind::Object) out = settings->as_object();
    if (arm.shape == Shape::settings_and_node) {
      const json::Value* node = fields.find("node_id");
      out.insert("node_id", node ? *node : json::Value());
    }
    return out;
  }
  return fields;
}

}  // namespace

bool handle_work_tracking_message(const ServerMessage& message, const EventLoopEnv& env) {
  if (message.holds<ServerMessage::FactoryShareCreated>()) return true;
  const std::string_view tag = server_message_tag_name(message);
  const Arm* arm = find_arm(tag);
  if (!arm) return false;
  const std::string event = arm->event.empty() ? event_name_of(tag) : std::string(arm->event);
  if (arm->shape == Shape::whole_message) {
    if (env.shell) env.shell->emit(event, "*", write_server_message_json(message));
    return true;
  }
  emit_event(env, event, json::Value(payload_of(message, *arm)));
  return true;
}

}  // namespace korvel::app::conn
