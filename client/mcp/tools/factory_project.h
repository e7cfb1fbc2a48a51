#pragma once

// What the GitHub account update tool changes of an account, from the arguments of a call;
// `korvel github account set` hands its options to it as the same arguments.

#include "core/result.h"
#include "protocol/github.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

Result<proto::GithubAccountConfig> github_account_settings_from_arguments(
    const json::Value& arguments, const proto::GithubAccountConfig& account);

}  // namespace korvel::mcp
