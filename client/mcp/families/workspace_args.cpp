/*
 * Turns the arguments of the workspace tools into requests and options, and projects and opened
 * layouts into the JSON the tools answer with. An argument is first judged, then checked for
 * length or path form where that applies, and the first error returns at once, so the order of the
 * statements decides which error a caller sees. Creating takes two passes: `create_project_folder`
 * yields the folder to look at, and `create_project_request` runs it again while building the
 * request. No state is kept between calls, and `is_folder` alone touches the file system.
 */
#include "client/mcp/families/workspace_args.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "client/tool_framework/tool_args.h"
#include "client/workspaces/workspace_layout.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "protocol/codec/write.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

namespace {

// The trimmed text of an argument an empty text clears, possibly empty; none when absent or null.
Result<std::optional<std::string>> clearing_text(
    const tool_framework::Checked<std::optional<std::string>>& value) {
  KORVEL_ASSIGN_OR_RETURN(auto text, tool_framework::judged(value));
  // Absent and empty must stay apart: absent leaves the field as it is, while empty clears it. A
  // text of two spaces trims to an empty one and so clears as well.
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(tool_framework::trim_white_space(*text)));
}

// The limit itself is allowed: a name of 120 characters passes and one of 121 is refused. The
// count comes from `char_count`, since the string's own size is in bytes and would shorten the
// limit for text beyond ASCII.
Status<> within(const std::string& text, std::string_view name, std::size_t limit) {
  if (tool_framework::char_count(text) > limit) {
    return Error{fmt::format("{} is longer than {} characters", name, limit)};
  }
  return Unit{};
}

// A relative path would mean a different folder for each process that resolves it. This test reads
// just the form of the path, not whether it exists; on Windows "C:work" is refused, as it depends
// on the drive's current folder.
Status<> absolute(const std::string& dir) {
  if (!files::path_of_utf8(dir).is_absolute()) {
    return Error{fmt::format("dir must be an absolute path, got {}", dir)};
  }
  return Unit{};
}

// The user "ann" gives {"*": "ann"}. An empty user gives an empty map, not an entry with an empty
// name.
codec::StringMap<std::string> every_node_runs_as(const std::string& user) {
  codec::StringMap<std::string> users;
  if (!user.empty()) users.emplace("*", user);
  return users;
}

}  // namespace

Result<workspaces::OpenRequest> workspace_open_options(
    const workspace_tools::WorkspaceOpenArgs& args) {
  KORVEL_ASSIGN_OR_RETURN(auto workspace, tool_framework::judged(args.workspace));
  KORVEL_ASSIGN_OR_RETURN(auto layout, tool_framework::judged(args.layout));
  // `node` and `connection_host` are not arguments of the tool and start out empty; the handler
  // sets the host from its endpoint.
  return workspaces::OpenRequest{.workspace = std::move(workspace),
                                 .layout = std::move(layout),
                                 .node = std::nullopt,
                                 .limit = std::chrono::seconds{120},
                                 .connection_host = std::nullopt};
}

Result<std::string> create_project_folder(const workspace_tools::WorkspaceCreateArgs& args) {
  // The name is judged although it is not returned, so that a bad name is reported before time is
  // spent looking at the folder.
  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  KORVEL_TRY(within(name, "name", kWorkspaceNameLimit));
  KORVEL_ASSIGN_OR_RETURN(auto dir, tool_framework::judged(args.dir));
  KORVEL_TRY(absolute(dir));
  return dir;
}

bool is_folder(const std::string& dir) {
  // Passing an error code selects the overload that reports failures without throwing. A missing
  // or unreadable path then simply counts as no folder, while a symbolic link to a folder counts
  // as one.
  std::error_code ignored;
  return std::filesystem::is_directory(dir, ignored);
}

Error not_a_folder(const std::string& dir) {
  return Error{fmt::format("{} is not a folder on this node: create it first", dir)};
}

Result<ClientMessage::CreateProject> create_project_request(
    const workspace_tools::WorkspaceCreateArgs& args) {
  // Repeats the checks of the name and folder, so the request does not depend on the caller having
  // made them.
  KORVEL_ASSIGN_OR_RETURN(auto dir, create_project_folder(args));
  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  KORVEL_ASSIGN_OR_RETURN(auto description, tool_framework::judged(args.description));
  if (description) {
    KORVEL_TRY(within(*description, "description", kWorkspaceDescriptionLimit));
  }
  KORVEL_ASSIGN_OR_RETURN(auto user, tool_framework::judged(args.run_as_user));
  ClientMessage::CreateProject request{};
  request.name = std::move(name);
  request.working_dir = std::move(dir);
  request.description = std::move(description);
  // A user left out becomes an empty text and so an empty map.
  request.run_as_users = every_node_runs_as(user.value_or(""));
  return request;
}

Result<ClientMessage::UpdateProject> update_project_request(
    const workspace_tools::WorkspaceUpdateArgs& args) {
  KORVEL_ASSIGN_OR_RETURN(auto id_text, tool_framework::judged(args.project_id));
  auto id = json::parse_uuid(id_text);
  // Just an id is accepted here, unlike in the delete tool, which also resolves names.
  if (!id) return Error{fmt::format("project_id {} is not a UUID", id_text)};
  ClientMessage::UpdateProject request{};
  request.project_id = *id;

  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  if (name) {
    KORVEL_TRY(within(*name, "name", kWorkspaceNameLimit));
  }
  // Read through `clearing_text`, as are the user and the shell below, so an empty text removes
  // the value on the node.
  KORVEL_ASSIGN_OR_RETURN(auto description, clearing_text(args.description));
  if (description) {
    KORVEL_TRY(within(*description, "description", kWorkspaceDescriptionLimit));
  }
  KORVEL_ASSIGN_OR_RETURN(auto dir, tool_framework::judged(args.dir));
  if (dir) {
    KORVEL_TRY(absolute(*dir));
  }
  KORVEL_ASSIGN_OR_RETURN(auto user, clearing_text(args.run_as_user));
  KORVEL_ASSIGN_OR_RETURN(auto shell, clearing_text(args.default_shell));
  // Asks whether a field was given, not whether it holds text: a call with just an empty
  // description passes, because clearing is a change.
  if (!name && !description && !dir && !user && !shell) {
    return Error{
        "nothing to change: pass at least one of name, description, dir, run_as_user, "
        "default_shell"};
  }
  request.name = std::move(name);
  request.description = std::move(description);
  request.working_dir = std::move(dir);
  // Three outcomes: no user leaves the field unset, an empty one sends an empty map that clears
  // it, and a name sends the map for every node.
  if (user) request.run_as_users = every_node_runs_as(*user);
  request.default_shell = std::move(shell);
  return request;
}

// Slots keep the order in which they were opened or found. With no slots the member is still
// there, as an empty array.
json::Value workspace_open_result_value(const workspaces::OpenedLayout& opened) {
  json::Array slots;
  for (const auto& slot : opened.slots) {
    json::Object item;
    // Tells the reader whether the slot was launched by this call or was already there.
    item.insert("action", json::Value(std::string(slot.started ? "started" : "reused")));
    item.insert("id", json::Value(json::to_string(slot.id)));
    item.insert("kind", json::Value(std::string(workspaces::slot_kind_word(slot.kind))));
    item.insert("name", json::Value(slot.name));
    item.insert("slot_id", json::Value(json::to_string(slot.slot_id)));
    slots.push_back(json::Value(std::move(item)));
  }
  json::Object result;
  result.insert("layout", json::Value(opened.layout_name));
  result.insert("layout_id", json::Value(json::to_string(opened.layout_id)));
  result.insert("slots", json::Value(std::move(slots)));
  result.insert("workspace", json::Value(opened.workspace_name));
  result.insert("workspace_id", json::Value(json::to_string(opened.workspace_id)));
  return json::Value(std::move(result));
}

// The create and update answers both build on these members and add one of their own.
json::Object workspace_result_members(const proto::Project& project) {
  json::Object members;
  members.insert("description", codec::to_json_value(project.description));
  members.insert("dir", json::Value(project.working_dir));
  members.insert("id", json::Value(json::to_string(project.id)));
  members.insert("name", json::Value(project.name));
  // The id is turned into text first, and the member is inserted whether or not the project has a
  // node, so its key is always present.
  std::optional<std::string> node;
  if (project.node_id) node = json::to_string(*project.node_id);
  members.insert("node_id", codec::to_json_value(node));
  members.insert("run_as_users", codec::to_json_value(project.run_as_users));
  return members;
}

}  // namespace korvel::mcp
