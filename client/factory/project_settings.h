#pragma once

// The rules over typed arguments that change a factory project or a GitHub account: the tools
// and the command line share them and their texts. Nothing here sends anything.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/tools/tool_table.h"
#include "core/result/result.h"
#include "protocol/assistant_actions.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/json/value.h"
#include "protocol/projects.h"

namespace korvel::factory {

// A text argument as a tool reads it: absent, a text, or its refusal.
using TextArg = mcp::Checked<std::optional<std::string>>;

// A text argument's outcome, trimmed; an empty text is kept.
Result<std::optional<std::string>> judged_trimmed(const TextArg& text);

// An enumerated word, trimmed, lowercased and with "-" read as "_"; a blank one is absent.
Result<std::optional<proto::FactoryAutonomy>> autonomy_from(const TextArg& text);
Result<std::optional<proto::FactoryTier>> factory_tier_from(const TextArg& text,
                                                            std::string_view key);

// Keep (none), clear (an empty text) or set (the workspace found by id or name).
Result<codec::Patch<json::Uuid>> workspace_patch(const std::optional<std::string>& text,
                                                 const std::vector<proto::Project>& workspaces);

// The account with its settings changed, each text trimmed, judged in this order: name (an
// empty one keeps it), purpose, org, owner_kind, company_repo and company_run_as (an empty one
// goes back to the default).
Result<proto::GithubAccountConfig> github_account_with_settings(
    const proto::GithubAccountConfig& account, const TextArg& name, const TextArg& purpose,
    const TextArg& org, const TextArg& owner_kind, const TextArg& company_repo,
    const TextArg& company_run_as);

}  // namespace korvel::factory
