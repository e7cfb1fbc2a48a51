#pragma once

// What the project update tool makes of its typed arguments: the change to an existing project.
// Each refusal comes in the order the settings are judged; nothing here sends anything.

#include <optional>
#include <string>
#include <vector>

#include "client/mcp/gen/factory_project_tools.h"
#include "core/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/projects.h"

namespace korvel::mcp::factory_project_tools {

// Whether the change names a workspace, so that the node's workspaces are needed.
bool names_workspace(const FactoryProjectUpdateArgs& args);

// The change the settings make to `project`; "project" itself is not read.
Result<proto::FactoryProjectPatch> factory_project_patch(
    const FactoryProjectUpdateArgs& args, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

}  // namespace korvel::mcp::factory_project_tools
