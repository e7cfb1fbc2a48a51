#pragma once

// What the GitHub account update tool and the project update tool make of the arguments of a
// call; `korvel github account set` and `korvel factory project edit` hand their options to
// them as the same arguments.

#include <vector>

#include "core/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/json/value.h"
#include "protocol/projects.h"

namespace korvel::mcp {

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account);

// The change the update tool's settings make to `project`; "project" itself is not read.
Result<proto::FactoryProjectPatch> factory_project_patch_from_arguments(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

}  // namespace korvel::mcp
