#pragma once

// What the GitHub account update tool and the project create and update tools make of the
// arguments of a call, read as the tools read them and judged by the factory's rules.

#include <optional>
#include <string>
#include <vector>

#include "client/factory/project_args.h"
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
