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
// Keep (absent), clear (a blank text) or set (the workspace found by id or name).
Result<codec::Patch<json::Uuid>> tool_arg_workspace(const json::Value& arguments,
                                                    const std::vector<proto::Project>& workspaces);

Result<proto::FactoryProjectPatch> factory_project_settings_from_tool_args(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces);

// The repository creation to ask for before a new forge project is saved; none when the
// arguments ask for none.
Result<std::optional<proto::client_message::InspectFactoryProject>>
factory_create_repo_from_tool_args(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id);

// A text argument as a tool reads it: absent, a text, or its refusal.
using TextArg = mcp::Checked<std::optional<std::string>>;

// The account with its settings changed, each text trimmed, judged in this order: name (an
// empty one keeps it), purpose, org, owner_kind, company_repo and company_run_as (an empty one
// goes back to the default).
Result<proto::GithubAccountConfig> github_account_with_settings(
    const proto::GithubAccountConfig& account, const TextArg& name, const TextArg& purpose,
    const TextArg& org, const TextArg& owner_kind, const TextArg& company_repo,
    const TextArg& company_run_as);

}  // namespace korvel::factory
