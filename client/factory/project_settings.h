#pragma once

// The rules over typed arguments that change a factory project or a GitHub account: the tools
// and the command line share them and their texts. Nothing here sends anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/tool_framework/tool_table.h"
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

// A text argument as a tool reads it: absent, a text, or its refusal; the same of a switch and of
// a count.
using TextArg = tool_framework::Checked<std::optional<std::string>>;
using SwitchArg = tool_framework::Checked<std::optional<bool>>;
using CountArg = tool_framework::Checked<std::optional<std::uint32_t>>;

// Whether an argument was sent at all, of any type and even blank.
template <class T>
bool sent(const tool_framework::Checked<std::optional<T>>& argument) {
  return !argument || argument->has_value();
}

// A text argument's outcome, trimmed; an empty text is kept.
Result<std::optional<std::string>> judged_trimmed(const TextArg& text);

// An enumerated word, trimmed, lowercased and with "-" read as "_"; a blank one is absent.
Result<std::optional<proto::FactoryAutonomy>> autonomy_from(const TextArg& text);
Result<std::optional<proto::FactoryTier>> factory_tier_from(const TextArg& text,
                                                            std::string_view key);

// The settings a project create and a project update call share, each as the call's reader
// judged it.
struct ProjectSettingValues {
  TextArg name;
  TextArg autonomy;
  SwitchArg paused;
  SwitchArg lite;
  CountArg wip_limit;
  CountArg weight;
  TextArg runner;
  TextArg run_as;
  SwitchArg own_user_ack;
  TextArg target;
  TextArg push_remote;
  SwitchArg fork;
  TextArg plan_tier;
  TextArg merge_tier;
};

// The settings of any call's arguments that name them all.
template <class Args>
ProjectSettingValues project_setting_values(const Args& args) {
  return {.name = args.name,
          .autonomy = args.autonomy,
          .paused = args.paused,
          .lite = args.lite,
          .wip_limit = args.wip_limit,
          .weight = args.weight,
          .runner = args.runner,
          .run_as = args.run_as,
          .own_user_ack = args.own_user_ack,
          .target = args.target,
          .push_remote = args.push_remote,
          .fork = args.fork,
          .plan_tier = args.plan_tier,
          .merge_tier = args.merge_tier};
}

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

// The settings of a GitHub account update, as the account update tool and `korvel github account
// edit` judge them.
struct GithubAccountSettings {
  TextArg name;
  TextArg purpose;
  TextArg org;
  TextArg owner_kind;
  TextArg company_repo;
  TextArg company_run_as;
};

// The settings of any call's arguments that name them all.
template <class Args>
GithubAccountSettings github_account_settings(const Args& args) {
  return {.name = args.name,
          .purpose = args.purpose,
          .org = args.org,
          .owner_kind = args.owner_kind,
          .company_repo = args.company_repo,
          .company_run_as = args.company_run_as};
}

inline Result<proto::GithubAccountConfig> github_account_with_settings(
    const proto::GithubAccountConfig& account, const GithubAccountSettings& settings) {
  return github_account_with_settings(account, settings.name, settings.purpose, settings.org,
                                      settings.owner_kind, settings.company_repo,
                                      settings.company_run_as);
}

}  // namespace korvel::factory
