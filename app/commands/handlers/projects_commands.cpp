// The projects of the cluster: listing, importing, cloning and creating workspace projects are
// sent and answered with null at once; creating and changing a project record wait for the node
// to acknowledge the change, as their declarations say.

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
Answer acknowledged(Result<json::Value, std::string> reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return Answer::null();
}

}  // namespace

namespace handlers {

Answer run(const desktop::ListProjectsArgs&, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListProjects{}});
}

Answer run(const desktop::ListOsUsersArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::ListOsUsers{args.node_id}});
}

Answer run(const desktop::ListProjectImportCandidatesArgs& args, CommandContext& context) {
  auto node = read_uuid(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  return send_request(context, ClientMessage{ClientMessage::ListProjectImportCandidates{*node}});
}

Answer run(const desktop::ImportProjectsArgs& args, CommandContext& context) {
  auto node = read_uuid(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  return send_request(context, ClientMessage{ClientMessage::ImportProjects{*node, args.paths}});
}

Answer run(const desktop::CreateWorkspaceProjectArgs& args, CommandContext& context) {
  auto request_id = read_uuid(args.request_id);
  if (!request_id) return Answer::error(std::move(request_id.error().message));
  std::optional<json::Uuid> node;
  if (args.node_id && !args.node_id->empty()) {
    auto id = read_uuid(*args.node_id);
    if (!id) return Answer::error(std::move(id.error().message));
    node = *id;
  }
  return send_request(context, ClientMessage{ClientMessage::CreateWorkspaceProject{
                                   *request_id, args.name, node, unless_blank(args.dir)}});
}

Answer run(const desktop::CloneProjectArgs& args, CommandContext& context) {
  auto request_id = read_uuid(args.request_id);
  if (!request_id) return Answer::error(std::move(request_id.error().message));
  auto node = read_uuid(args.node_id);
  if (!node) return Answer::error(std::move(node.error().message));
  return send_request(context, ClientMessage{ClientMessage::CloneProject{
                                   *request_id, *node, args.url, args.path, args.name,
                                   args.run_as_user, args.repo_link}});
}

Answer run(const desktop::CreateProjectArgs& args, CommandContext& context) {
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
  return acknowledged(
      desktop::await_update_project_reply(context, ClientMessage{std::move(request)}));
}

}  // namespace handlers
}  // namespace korvel::app
