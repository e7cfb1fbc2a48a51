// The projects of the cluster: creating, changing and deleting a project record wait up to 15
// seconds for the node to acknowledge the change.

#include <chrono>

#include "app/commands/gen/projects_commands.h"
#include "app/commands/node_request.h"
#include "app/state/app_state.h"
#include "app/state/one_shot.h"
#include "protocol/agents.h"
#include "protocol/node_admin.h"
#include "protocol/projects.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

constexpr auto kProjectWait = std::chrono::seconds(15);

// A node id that reads as a UUID goes on in its canonical form; any other text as none.
std::optional<std::string> lenient_node_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = json::parse_uuid(*text);
  if (!id) return std::nullopt;
  return json::to_string(*id);
}

// Registers for the kind's answer, sends, and waits for the node to acknowledge the change.
Answer send_project_request(std::string_view label, CommandContext& context, ReplySlot& slot,
                            const ClientMessage& request) {
  OneShot<json::Value> reply;
  // A newer request of the kind replaces the older one's sender, which then sees it dropped.
  slot.put(reply.sender());
  if (auto sent = context.state.send_message(write_client_message_json(request)); !sent) {
    return Answer::error(std::move(sent.error().message));
  }
  switch (reply.wait_for(kProjectWait)) {
    case WaitEnd::filled: {
      auto outcome = reply.take();
      if (!outcome) return Answer::error(std::move(outcome.error()));
      return Answer::null();
    }
    case WaitEnd::dropped:
      return Answer::error("internal error: channel closed");
    case WaitEnd::timed_out:
      break;
  }
  return Answer::error("timed out waiting for project " + std::string(label));
}

}  // namespace

namespace handlers {

Answer run(const desktop::CreateProjectArgs& args, CommandContext& context) {
  ClientMessage::CreateProject request;
  request.name = args.name;
  request.description = args.description;
  request.working_dir = args.working_dir;
  request.node_id = lenient_node_id(args.node_id);
  if (args.run_as_users) request.run_as_users = *args.run_as_users;
  request.default_shell = args.default_shell;
  request.repo_link = args.repo_link;
  return send_project_request("creation", context, context.state.project_created_reply,
                              ClientMessage{std::move(request)});
}

Answer run(const desktop::UpdateProjectArgs& args, CommandContext& context) {
  auto project = read_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  ClientMessage::UpdateProject request;
  request.project_id = *project;
  request.name = args.name;
  request.description = args.description;
  request.working_dir = args.working_dir;
  request.node_id = lenient_node_id(args.node_id);
  request.run_as_users = args.run_as_users;
  request.default_shell = args.default_shell;
  if (args.change_repo_link.value_or(false)) {
    request.repo_link = args.repo_link ? codec::Patch<proto::ProjectRepoLink>::set(*args.repo_link)
                                       : codec::Patch<proto::ProjectRepoLink>::clear();
  }
  request.layouts = args.layouts;
  return send_project_request("update", context, context.state.project_updated_reply,
                              ClientMessage{std::move(request)});
}

Answer run(const desktop::DeleteProjectArgs& args, CommandContext& context) {
  auto project = read_uuid(args.project_id);
  if (!project) return Answer::error(std::move(project.error().message));
  return send_project_request("deletion", context, context.state.project_deleted_reply,
                              ClientMessage{ClientMessage::DeleteProject{*project}});
}

}  // namespace handlers
}  // namespace korvel::app
