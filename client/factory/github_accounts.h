#pragma once

// GitHub accounts named the way people type them: by name or by id. The node's account list is
// searched here; the callers fetch it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/github.h"
#include "protocol/json/uuid.h"

namespace korvel::factory {

using AccountRefs = std::vector<const proto::GithubAccountConfig*>;

// Accounts whose lowercased name equals the needle, or whose id text begins with it. The needle
// is already trimmed and lowercased.
AccountRefs accounts_matching(std::span<const proto::GithubAccountConfig> accounts,
                              std::string_view needle);

// Accounts the factory works with: purpose factory or both.
AccountRefs factory_accounts(std::span<const proto::GithubAccountConfig> accounts);

// Accounts whose name equals the trimmed text, ASCII letters compared without regard to case.
AccountRefs accounts_named(std::span<const proto::GithubAccountConfig> accounts,
                           std::string_view text);

// Each reference a UUID as it stands (not looked up), else exactly one account of that name.
Result<std::vector<json::Uuid>> resolve_account_ids(
    std::span<const proto::GithubAccountConfig> accounts, std::span<const std::string> references);

// Exactly one account by name or id prefix.
Result<const proto::GithubAccountConfig*> find_github_account(
    std::span<const proto::GithubAccountConfig> accounts, std::string_view query);

}  // namespace korvel::factory
