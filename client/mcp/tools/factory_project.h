#pragma once

// What the GitHub account update tool and the project create and update tools make of their
// judged values or of the arguments of a call; `korvel github account edit` and `korvel factory
// project add/edit` hand them their options as the tools' values.

#include <optional>
#include <string>
#include <vector>

#include "client/factory/project_args.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/projects.h"

namespace korvel::mcp {

namespace factory_project_tools {

// The account with the settings the update tool names.
Result<proto::GithubAccountConfig> account_with_settings(const proto::GithubAccountConfig& account,
                                                         const GithubAccountUpdateArgs& args);

}  // namespace factory_project_tools

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account);

// The new project the create tool's arguments describe, with `id` and `now` as its id and times.
Result<proto::FactoryProject> factory_project_from_arguments(
    const json::Value& arguments, const factory::FactoryProjectToolContext& context, json::Uuid id,
    json::Timestamp now);

// The repository creation the create tool's arguments ask for before the project is saved.
Result<std::optional<proto::client_message::InspectFactoryProject>>
repository_creation_from_arguments(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id);

// The change the update tool's settings make to `project`; "project" itself is not read.
Result<proto::FactoryProjectPatch> factory_project_patch_from_arguments(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

}  // namespace korvel::mcp
