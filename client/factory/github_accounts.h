#pragma once

// The GitHub accounts of the cluster as a person or an agent names and edits them: one account
// found by its name or the start of its id, and an account's settings changed from named values.

#include <string_view>
#include <vector>

#include "protocol/github.h"
#include "protocol/json/value.h"
#include "util/result.h"

namespace korvel::factory {

// The account whose name (case ignored) is the trimmed, lowercased query, or whose id text
// begins with it; exactly one must match.
Result<proto::GithubAccountConfig> find_github_account(
    const std::vector<proto::GithubAccountConfig>& accounts, std::string_view query);

// A copy of `account` with "name", "purpose", "org", "owner_kind", "company_repo" and
// "company_run_as" of `arguments` applied; an absent or null member keeps its value. A change
// that changes nothing is refused.
Result<proto::GithubAccountConfig> github_account_settings_from_tool_args(
    const json::Value& arguments, const proto::GithubAccountConfig& account);

}  // namespace korvel::factory
