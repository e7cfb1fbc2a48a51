// The subject test of a desktop command's wait: the pairing rule (node/answer_pairing.h) that the
// command line's waits keep too.
#include <type_traits>
#include <utility>
#include <variant>

#include "app/commands/node_request.h"
#include "node/answer_pairing.h"
// Every family: the test reads the fields of each request and of its answers.
#include "protocol/agent_conversation.h"
#include "protocol/agent_docs.h"
#include "protocol/agent_records.h"
#include "protocol/agents.h"
#include "protocol/app_files.h"
#include "protocol/app_records.h"
#include "protocol/assistant_actions.h"
#include "protocol/azure_devops.h"
#include "protocol/cluster.h"
#include "protocol/cluster_records.h"
#include "protocol/company_employee_records.h"
#include "protocol/company_records.h"
#include "protocol/connection.h"
#include "protocol/desktop_records.h"
#include "protocol/factory.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_cards.h"
#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "protocol/factory_share_records.h"
#include "protocol/forge_records.h"
#include "protocol/git.h"
#include "protocol/git_records.h"
#include "protocol/github.h"
#include "protocol/gitlab.h"
#include "protocol/knowledge.h"
#include "protocol/node_admin.h"
#include "protocol/node_files.h"
#include "protocol/notes.h"
#include "protocol/plugin_records.h"
#include "protocol/plugins.h"
#include "protocol/project_files.h"
#include "protocol/projects.h"
#include "protocol/release_manifest.h"
#include "protocol/reports.h"
#include "protocol/sessions.h"
#include "protocol/ssh.h"
#include "protocol/tags.h"
#include "protocol/task_records.h"
#include "protocol/tasks.h"
#include "protocol/team_records.h"
#include "protocol/teams.h"
#include "protocol/terminals.h"
#include "protocol/time_tracking.h"
#include "protocol/updates.h"
#include "protocol/usage.h"
#include "protocol/voice_records.h"
#include "protocol/workspace_layouts.h"

namespace korvel::app {

PendingReplies::Accepts answer_subject(const proto::ClientMessage& message) {
  return [message](const ReplyPayload& payload) {
    const auto* answer = std::get_if<proto::ServerMessage>(&payload);
    if (answer == nullptr) return true;
    return proto::visit(
        [&](const auto& request) {
          using Request = std::decay_t<decltype(request)>;
          if constexpr (proto::DeclaresReply<Request>) {
            if constexpr (proto::ReplyOf<Request>::match == proto::ReplyMatch::by_tag) {
              return !node::answers_another_request(*answer, request);
            }
          }
          return true;
        },
        message);
  };
}

}  // namespace korvel::app
