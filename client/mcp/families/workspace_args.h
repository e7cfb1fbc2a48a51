#pragma once

// The arguments of the workspace tools judged in the order the tools read them, into the request
// or the options a call sends on; and the result of opening a workspace as the agent reads it.
// A refusal is the call's error text, and nothing is sent for a refused call.

#include <string>

#include "client/mcp/gen/workspace_tools.h"
#include "client/workspaces/workspace_open.h"
#include "core/result/result.h"
#include "protocol/json/value.h"
#include "protocol/projects.h"

namespace korvel::mcp {

inline constexpr std::size_t kWorkspaceNameLimit = 120;          // characters
inline constexpr std::size_t kWorkspaceDescriptionLimit = 2000;  // characters

// The workspace and layout to open, with the 120-second limit of every start and readiness.
Result<workspaces::OpenRequest> workspace_open_options(
    const workspace_tools::WorkspaceOpenArgs& args);

// The folder of a new workspace as judged (after its name): an absolute path. It must be an
// existing folder on the machine this tool runs on, which `is_folder` looks at: a call on a named
// path, made through the calls on named paths (client/scope/named_path_await.h).
Result<std::string> create_project_folder(const workspace_tools::WorkspaceCreateArgs& args);
bool is_folder(const std::string& dir);
Error not_a_folder(const std::string& dir);

// The request, its folder looked at already.
Result<ClientMessage::CreateProject> create_project_request(
    const workspace_tools::WorkspaceCreateArgs& args);

// Fields left out stay as they are on the node; at least one must be given.
Result<ClientMessage::UpdateProject> update_project_request(
    const workspace_tools::WorkspaceUpdateArgs& args);

// {"layout", "layout_id", "slots": [{"action", "id", "kind", "name", "slot_id"}], "workspace",
// "workspace_id"}.
json::Value workspace_open_result_value(const workspaces::OpenedLayout& opened);

// The members of a workspace the create and update tools answer with.
json::Object workspace_result_members(const proto::Project& project);

}  // namespace korvel::mcp
