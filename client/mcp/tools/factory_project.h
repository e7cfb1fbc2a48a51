#pragma once

// What the GitHub account update tool changes of an account, from its judged values or from the
// arguments of a call; `korvel github account edit` hands it its options as the tool's values.

#include "client/mcp/gen/factory_project_tools.h"
#include "core/result.h"
#include "protocol/github.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

namespace factory_project_tools {

// The account with the settings the update tool names.
Result<proto::GithubAccountConfig> account_with_settings(const proto::GithubAccountConfig& account,
                                                         const GithubAccountUpdateArgs& args);

}  // namespace factory_project_tools

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account);

}  // namespace korvel::mcp
