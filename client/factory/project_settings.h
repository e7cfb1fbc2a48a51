#pragma once

// The arguments that change a factory project or a GitHub account, turned into the change the
// node is sent. The tools and the command line build the same argument object, so both share
// these readers and their texts. Nothing here sends anything.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/tools/tool_table.h"
#include "core/result.h"
#include "protocol/assistant_actions.h"
#include "protocol/cluster_records.h"
#include "protocol/factory.h"
#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "protocol/github.h"
#include "protocol/json/value.h"
#include "protocol/projects.h"

namespace korvel::factory {

Error one_of_error(std::string_view key, std::string_view expected, std::string_view given);

Result<std::optional<proto::FactoryAutonomy>> tool_arg_autonomy(const json::Value& arguments);
Result<std::optional<proto::FactoryTier>> tool_arg_factory_tier(const json::Value& arguments,
                                                                std::string_view key);
// A JSON integer from 0 to 4294967295.
Result<std::optional<std::uint32_t>> tool_arg_u32(const json::Value& arguments,
                                                  std::string_view key);
// The repository creation to ask for before a new forge project is saved; none when the
// arguments ask for none.
Result<std::optional<proto::client_message::InspectFactoryProject>>
factory_create_repo_from_tool_args(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id);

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
