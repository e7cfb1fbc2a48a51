// The projects of the cluster: creating and changing a project record wait for the node to
// acknowledge the change, as their declarations say.

#include "app/commands/gen/projects_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agents.h"
#include "protocol/node_admin.h"
#include "protocol/projects.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// A node id that reads as a UUID goes on in its canonical form; any other text as none.
std::optional<std::string> lenient_node_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = json::parse_uuid(*text);
  if (!id) return std::nullopt;
  return json::to_string(*id);
}

// The node acknowledged the change: null, or the text the wait ended with.
template <class Reply>
Answer acknowledged(Result<Reply, ReplyError> reply) {
  if (!reply) return Answer::error(std::move(reply).error().words);
  return Answer::null();
}

}  // namespace

namespace handlers {

Answer run(const desktop::CreateProjectArgs& args, WaitingCommand& context) {
  ClientMessage::CreateProject request;
  request.name = args.name;
  request.description = args.description;
  request.working_dir = args.working_dir;
  request.node_id = lenient_node_id(args.node_id);
  if (args.run_as_users) request.run_as_users = *args.run_as_users;
  request.default_shell = args.default_shell;
  request.repo_link = args.repo_link;
  return acknowledged(
      desktop::await_create_project_reply(context, ClientMessage{std::move(request)}));
}

Answer run(const desktop::UpdateProjectArgs& args, WaitingCommand& context) {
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
  return acknowledged(
      desktop::await_update_project_reply(context, ClientMessage{std::move(request)}));
}

}  // namespace handlers
}  // namespace korvel::app
