// The handlers of the workspace tools: every argument is judged before a connection is opened;
// then one connection carries the call's requests.

#include <fmt/format.h>

#include "client/mcp/families/workspace_args.h"
#include "client/mcp/gen/workspace_tools.h"
#include "client/scope/named_path_await.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "client/workspaces/workspace_layout.h"
#include "client/workspaces/workspace_open.h"
#include "core/result/result_try.h"
#include "protocol/codec/write.h"
#include "protocol/projects.h"

namespace korvel::mcp::workspace_tools {

namespace asio = boost::asio;

namespace {

// Both tools show the project from the node's reply, so the members are the node's and not an echo
// of the arguments. `with_shell` picks the last one: the update passes true and shows the default
// shell, the create passes false and adds the note.
std::string project_text(const proto::Project& project, bool with_shell,
                         const tool_framework::ToolContext& context) {
  json::Object members = workspace_result_members(project);
  if (with_shell) {
    members.insert("default_shell", codec::to_json_value(project.default_shell));
  } else {
    members.insert("note",
                   json::Value(std::string("The project is in the user's Korvel app now.")));
  }
  return tool_framework::tool_text_from_json_value(json::Value(std::move(members)),
                                                   tool_framework::kToolStringLimit,
                                                   tool_framework::endpoint_token(context));
}

}  // namespace

asio::awaitable<Result<std::string>> run(const WorkspaceCreateArgs& args,
                                         tool_framework::ToolContext& context) {
  // Judges the name and the folder alone, because the folder must be looked at before the request
  // is built. `create_project_request` judges both again, then the remaining arguments.
  KORVEL_CO_ASSIGN_OR_RETURN(auto dir, create_project_folder(args));
  // The folder may lie on a file system that stopped answering: looked at off the loop, so that
  // the server goes on answering its other calls, and answered at the look's deadline.
  KORVEL_CO_ASSIGN_OR_RETURN(auto look, scope::start_named_path_call<bool>(
                                            context.scope, scope::kNamedPathLookLimit,
                                            [dir] { return Result<bool>(is_folder(dir)); }));
  // Failure and false differ here. An error means the look gave no answer, for instance because
  // its deadline passed; false means it finished and the path is not a folder, which also covers a
  // path that does not exist.
  auto found = co_await scope::await_named_path_call(context.scope, look);
  if (!found) co_return Error{fmt::format("cannot look at {}: {}", dir, found.error().full_text())};
  if (!*found) co_return not_a_folder(dir);
  // Still ahead of the request to the node, so a refused description or user creates nothing.
  KORVEL_CO_ASSIGN_OR_RETURN(auto fields, create_project_request(args));
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, fields));
  co_return project_text(reply.project, false, context);
}

// One request is enough, as the project is named by its id and no list has to be searched. The
// reply carries the whole project, so the answer also shows the fields that were left alone.
asio::awaitable<Result<std::string>> run(const WorkspaceUpdateArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto fields, update_project_request(args));
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context.endpoint, fields));
  co_return project_text(reply.project, true, context);
}

// Judges the workspace and layout first, then opens one connection and leaves the steps of opening
// to `open_workspace_layout`.
asio::awaitable<Result<std::string>> run(const WorkspaceOpenArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto open, workspace_open_options(args));
  // Filled in here because `workspace_open_options` sees just the arguments and leaves it empty.
  // It must be set before `open` is handed on below.
  open.connection_host = std::string(context.endpoint.address.bare_host());
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto opened,
                             co_await workspaces::open_workspace_layout(connection, open));
  co_return tool_framework::tool_text_from_json_value(workspace_open_result_value(opened),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

// Takes an id or a name, while the delete request takes just an id. The project list is therefore
// asked for first, and both requests travel over the same connection.
asio::awaitable<Result<std::string>> run(const WorkspaceDeleteArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto key, tool_framework::judged(args.workspace));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto projects, co_await workspaces::request_project_list(connection));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             workspaces::resolve_workspace_by_id_or_name(projects, key));
  // A copy of the listed project, which supplies the id for the request and the folder and name
  // for the answer once the project is gone.
  const proto::Project project = *found;
  const ClientMessage::DeleteProject request{.project_id = project.id};
  // The reply's content is not used, but an error ends the call here, so the note about the
  // deletion is written just after a success.
  KORVEL_CO_TRY(co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  json::Object members;
  // These members come from the list read before the deletion.
  members.insert("dir", json::Value(project.working_dir));
  members.insert("id", json::Value(json::to_string(project.id)));
  members.insert("name", json::Value(project.name));
  members.insert(
      "note",
      json::Value(std::string("Deleted with its sessions. The folder on disk is untouched.")));
  co_return tool_framework::tool_text_from_json_value(json::Value(std::move(members)),
                                                      tool_framework::kToolStringLimit,
                                                      tool_framework::endpoint_token(context));
}

}  // namespace korvel::mcp::workspace_tools
