#pragma once

// What the project create and update tools make of their typed arguments: the new project, the
// repository creation to ask for first, and the change to an existing project. Each refusal comes
// in the order the settings are judged; nothing here sends anything.

#include <optional>
#include <string>
#include <vector>

#include "client/factory/project_args.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/projects.h"

namespace korvel::mcp::factory_project_tools {

// The new project gets `id` and `now` as its id and both of its times.
Result<proto::FactoryProject> new_factory_project(const FactoryProjectCreateArgs& args,
                                                  const factory::FactoryProjectToolContext& context,
                                                  json::Uuid id, json::Timestamp now);

// The repository creation to ask for before a new forge project is saved; none when the
// arguments ask for none.
Result<std::optional<proto::client_message::InspectFactoryProject>> repository_creation(
    const FactoryProjectCreateArgs& args, const proto::FactoryProjectSource& source,
    std::string request_id);

// Whether the change names a workspace, so that the node's workspaces are needed.
bool names_workspace(const FactoryProjectUpdateArgs& args);

// The change the settings make to `project`; "project" itself is not read.
Result<proto::FactoryProjectPatch> factory_project_patch(
    const FactoryProjectUpdateArgs& args, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

}  // namespace korvel::mcp::factory_project_tools
