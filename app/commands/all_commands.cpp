#include "app/commands/all_commands.h"

#include <algorithm>
#include <vector>

#include "app/commands/gen/agent_assets_commands.h"
#include "app/commands/gen/agent_docs_commands.h"
#include "app/commands/gen/agents_commands.h"
#include "app/commands/gen/app_commands.h"
#include "app/commands/gen/azure_devops_commands.h"
#include "app/commands/gen/client_update_commands.h"
#include "app/commands/gen/cloud_commands.h"
#include "app/commands/gen/cluster_commands.h"
#include "app/commands/gen/cluster_preferences_commands.h"
#include "app/commands/gen/connection_commands.h"
#include "app/commands/gen/discovery_commands.h"
#include "app/commands/gen/explorer_menu_commands.h"
#include "app/commands/gen/factory_commands.h"
#include "app/commands/gen/features_commands.h"
#include "app/commands/gen/files_commands.h"
#include "app/commands/gen/fs_commands.h"
#include "app/commands/gen/git_commands.h"
#include "app/commands/gen/github_commands.h"
#include "app/commands/gen/gitlab_commands.h"
#include "app/commands/gen/history_commands.h"
#include "app/commands/gen/knowledge_commands.h"
#include "app/commands/gen/local_node_commands.h"
#include "app/commands/gen/local_node_service_commands.h"
#include "app/commands/gen/local_runtime_commands.h"
#include "app/commands/gen/members_commands.h"
#include "app/commands/gen/notes_commands.h"
#include "app/commands/gen/openrouter_commands.h"
#include "app/commands/gen/plugins_commands.h"
#include "app/commands/gen/project_data_commands.h"
#include "app/commands/gen/projects_commands.h"
#include "app/commands/gen/push_to_talk_commands.h"
#include "app/commands/gen/read_marks_commands.h"
#include "app/commands/gen/remote_update_commands.h"
#include "app/commands/gen/reports_commands.h"
#include "app/commands/gen/scheduled_send_commands.h"
#include "app/commands/gen/session_commands.h"
#include "app/commands/gen/session_process_commands.h"
#include "app/commands/gen/ssh_commands.h"
#include "app/commands/gen/storage_commands.h"
#include "app/commands/gen/tasks_commands.h"
#include "app/commands/gen/teams_commands.h"
#include "app/commands/gen/time_tracking_commands.h"
#include "app/commands/gen/usage_commands.h"
#include "app/commands/gen/voice_commands.h"
#include "app/commands/gen/watch_tokens_commands.h"
#include "app/commands/gen/windows_commands.h"

namespace korvel::desktop {
namespace {

std::vector<CommandRow> merged_rows() {
  std::vector<CommandRow> rows;
  for (auto family : {
           agent_assets_command_rows(),
           agent_docs_command_rows(),
           agents_command_rows(),
           app_command_rows(),
           azure_devops_command_rows(),
           client_update_command_rows(),
           cloud_command_rows(),
           cluster_command_rows(),
           cluster_preferences_command_rows(),
           connection_command_rows(),
           discovery_command_rows(),
           explorer_menu_command_rows(),
           factory_command_rows(),
           features_command_rows(),
           files_command_rows(),
           fs_command_rows(),
           git_command_rows(),
           github_command_rows(),
           gitlab_command_rows(),
           history_command_rows(),
           knowledge_command_rows(),
           local_node_command_rows(),
           local_node_service_command_rows(),
           local_runtime_command_rows(),
           members_command_rows(),
           notes_command_rows(),
           openrouter_command_rows(),
           plugins_command_rows(),
           project_data_command_rows(),
           projects_command_rows(),
           push_to_talk_command_rows(),
           read_marks_command_rows(),
           remote_update_command_rows(),
           reports_command_rows(),
           scheduled_send_command_rows(),
           session_command_rows(),
           session_process_command_rows(),
           ssh_command_rows(),
           storage_command_rows(),
           tasks_command_rows(),
           teams_command_rows(),
           time_tracking_command_rows(),
           usage_command_rows(),
           voice_command_rows(),
           watch_tokens_command_rows(),
           windows_command_rows(),
       }) {
    rows.insert(rows.end(), family.begin(), family.end());
  }
  std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return rows;
}

}  // namespace

std::span<const CommandRow> all_command_rows() {
  // Built once from the families' fixed tables and never changed afterwards.
  static const std::vector<CommandRow> rows = merged_rows();
  return rows;
}

const CommandRow* find_any_command(std::string_view name) {
  return find_command(all_command_rows(), name);
}

}  // namespace korvel::desktop
