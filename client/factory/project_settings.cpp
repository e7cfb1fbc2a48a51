#include "client/factory/project_settings.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/names.h"
#include "client/tools/tool_args.h"
#include "client/workspaces/workspace_layout.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "protocol/json_io.h"

namespace korvel::factory {

namespace {

Error must_be_string(std::string_view key) {
  return Error{fmt::format("{} must be a string", key)};
}

// Absent or null is none; a string is trimmed and kept even when it is empty.
Result<std::optional<std::string>> opt_text(const json::Value& arguments, std::string_view key) {
  const json::Value* v = present_argument(arguments, key);
  if (v == nullptr) return std::optional<std::string>{};
  if (v->kind() != json::Kind::String) return must_be_string(key);
  return std::optional<std::string>{trim_white_space(v->as_string())};
}

// The same, with an empty text counted as absent.
Result<std::optional<std::string>> opt_nonempty_text(const json::Value& arguments,
                                                     std::string_view key) {
  auto text = opt_text(arguments, key);
  if (text && *text && (*text)->empty()) text->reset();
  return text;
}

// A trimmed word of an enumeration: lowercased, "-" read as "_"; a blank one is absent.
template <class Enum>
Result<std::optional<Enum>> enum_word(const std::optional<std::string>& text, std::string_view key,
                                      std::string_view expected) {
  if (!text || text->empty()) return std::optional<Enum>{};
  std::string word = ascii_lower(*text);
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  auto value = codec::read_from_json_value<Enum>(json::Value(word));
  if (!value) return one_of_error(key, expected, *text);
  return std::optional<Enum>{*value};
}

// An enumerated word: trimmed; a blank one is absent.
template <class Enum>
Result<std::optional<Enum>> enumerated(const json::Value& arguments, std::string_view key,
                                       std::string_view expected) {
  auto text = opt_nonempty_text(arguments, key);
  if (!text) return std::move(text).error();
  return enum_word<Enum>(*text, key, expected);
}

// A typed text argument's outcome, trimmed; an empty text is kept.
Result<std::optional<std::string>> judged_trimmed(const TextArg& text) {
  auto given = mcp::judged(text);
  if (!given) return std::move(given).error();
  if (!*given) return std::optional<std::string>{};
  return std::optional<std::string>{trim_white_space(**given)};
}

// A typed enumerated word, trimmed; a blank one is absent.
template <class Enum>
Result<std::optional<Enum>> enumerated_word(const TextArg& text, std::string_view key,
                                            std::string_view expected) {
  auto given = judged_trimmed(text);
  if (!given) return std::move(given).error();
  return enum_word<Enum>(*given, key, expected);
}

// What a project delivers through now, as the target and remote a new delivery starts from.
struct DeliveryParts {
  std::string target;
  std::optional<std::string> remote;
};

DeliveryParts current_delivery(const proto::FactoryDelivery& delivery) {
  if (const auto* local = std::get_if<proto::FactoryDelivery::LocalBranch>(&delivery.value)) {
    return {local->target, std::nullopt};
  }
  if (const auto* push = std::get_if<proto::FactoryDelivery::PushBranch>(&delivery.value)) {
    return {push->target, push->remote};
  }
  return {"main", std::nullopt};
}

bool is_forge(const proto::FactoryProject& project) {
  return std::holds_alternative<proto::FactoryProjectSource::Forge>(project.source.value);
}

}  // namespace

Error one_of_error(std::string_view key, std::string_view expected, std::string_view given) {
  return Error{fmt::format("{} must be one of {}, not '{}'", key, expected, given)};
}

Result<std::optional<proto::FactoryAutonomy>> tool_arg_autonomy(const json::Value& arguments) {
  return enumerated<proto::FactoryAutonomy>(arguments, "autonomy", "manual, auto or full_auto");
}

Result<std::optional<proto::FactoryTier>> tool_arg_factory_tier(const json::Value& arguments,
                                                                std::string_view key) {
  // Every tier is taken although the text names only the two a ceiling is normally set to.
  return enumerated<proto::FactoryTier>(arguments, key, "t0 or t1");
}

Result<std::optional<std::uint32_t>> tool_arg_u32(const json::Value& arguments,
                                                  std::string_view key) {
  const json::Value* v = present_argument(arguments, key);
  if (v == nullptr) return std::optional<std::uint32_t>{};
  if (v->kind() != json::Kind::U64 || v->as_u64() > 0xffffffffULL) {
    return Error{fmt::format("{} must be a whole number", key)};
  }
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(v->as_u64())};
}

Result<codec::Patch<json::Uuid>> tool_arg_workspace(const json::Value& arguments,
                                                    const std::vector<proto::Project>& workspaces) {
  auto text = opt_text(arguments, "workspace");
  if (!text) return std::move(text).error();
  if (!*text) return codec::Patch<json::Uuid>::keep();
  if ((*text)->empty()) return codec::Patch<json::Uuid>::clear();
  auto found = commands::resolve_workspace_by_id_or_name(workspaces, **text);
  if (!found) return std::move(found).error();
  return codec::Patch<json::Uuid>::set((*found)->id);
}

Result<proto::FactoryProjectPatch> factory_project_settings_from_tool_args(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  proto::FactoryProjectPatch patch;
  auto target = opt_nonempty_text(arguments, "target");
  if (!target) return std::move(target).error();
  auto push_remote = opt_text(arguments, "push_remote");
  if (!push_remote) return std::move(push_remote).error();
  auto fork = tool_arg_opt_bool(arguments, "fork");
  if (!fork) return std::move(fork).error();
  const bool forge = is_forge(project);
  if (forge && (*target || *push_remote)) {
    return Error{"target and push_remote are for folder projects"};
  }
  if (!forge && *fork) return Error{"fork is for forge projects"};

  auto runner = opt_nonempty_text(arguments, "runner");
  if (!runner) return std::move(runner).error();
  if (*runner) {
    auto node = resolve_cluster_node_by_name(cluster, **runner);
    if (!node) return std::move(node).error();
    if (!forge) return Error{"a folder project runs on its folder's node"};
    patch.runner_node_id = *node;
  }

  if (*fork) {
    if (**fork) {
      patch.delivery = proto::FactoryDelivery{proto::FactoryDelivery::ForkPullRequest{}};
    } else {
      patch.delivery = proto::FactoryDelivery{proto::FactoryDelivery::PullRequest{}};
    }
  } else if (*target || *push_remote) {
    const DeliveryParts now = current_delivery(project.delivery);
    std::string new_target = *target ? **target : now.target;
    std::optional<std::string> remote = *push_remote ? *push_remote : now.remote;
    if (remote && !remote->empty()) {
      patch.delivery = proto::FactoryDelivery{
          proto::FactoryDelivery::PushBranch{std::move(*remote), std::move(new_target)}};
    } else {
      patch.delivery =
          proto::FactoryDelivery{proto::FactoryDelivery::LocalBranch{std::move(new_target)}};
    }
  }

  auto name = opt_nonempty_text(arguments, "name");
  if (!name) return std::move(name).error();
  patch.name = std::move(*name);
  auto autonomy = tool_arg_autonomy(arguments);
  if (!autonomy) return std::move(autonomy).error();
  patch.autonomy = *autonomy;
  auto paused = tool_arg_opt_bool(arguments, "paused");
  if (!paused) return std::move(paused).error();
  patch.paused = *paused;
  auto lite = tool_arg_opt_bool(arguments, "lite");
  if (!lite) return std::move(lite).error();
  patch.lite = *lite;
  auto wip_limit = tool_arg_u32(arguments, "wip_limit");
  if (!wip_limit) return std::move(wip_limit).error();
  patch.wip_limit = *wip_limit;
  auto weight = tool_arg_u32(arguments, "weight");
  if (!weight) return std::move(weight).error();
  patch.weight = *weight;
  auto run_as = opt_text(arguments, "run_as");
  if (!run_as) return std::move(run_as).error();
  patch.run_as_user = std::move(*run_as);
  auto ops_user = opt_text(arguments, "ops_user");
  if (!ops_user) return std::move(ops_user).error();
  patch.ops_user = std::move(*ops_user);
  auto own_user_ack = tool_arg_opt_bool(arguments, "own_user_ack");
  if (!own_user_ack) return std::move(own_user_ack).error();
  patch.own_user_ack = *own_user_ack;
  auto plan_tier = tool_arg_factory_tier(arguments, "plan_tier");
  if (!plan_tier) return std::move(plan_tier).error();
  patch.auto_approve_plan_tier = *plan_tier;
  auto merge_tier = tool_arg_factory_tier(arguments, "merge_tier");
  if (!merge_tier) return std::move(merge_tier).error();
  patch.auto_merge_tier = *merge_tier;
  auto factory_toml = opt_text(arguments, "factory_toml");
  if (!factory_toml) return std::move(factory_toml).error();
  patch.factory_toml = std::move(*factory_toml);
  auto risk_toml = opt_text(arguments, "risk_toml");
  if (!risk_toml) return std::move(risk_toml).error();
  patch.risk_toml = std::move(*risk_toml);
  auto workspace = tool_arg_workspace(arguments, workspaces);
  if (!workspace) return std::move(workspace).error();
  patch.korvel_project_id = std::move(*workspace);

  if (patch == proto::FactoryProjectPatch{}) return Error{"name at least one setting to change"};
  return patch;
}

Result<std::optional<proto::client_message::InspectFactoryProject>>
factory_create_repo_from_tool_args(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id) {
  auto description = opt_nonempty_text(arguments, "description");
  if (!description) return std::move(description).error();
  auto create_repo = tool_arg_opt_bool(arguments, "create_repo");
  if (!create_repo) return std::move(create_repo).error();
  if (create_repo->value_or(false)) {
    if (!std::holds_alternative<proto::FactoryProjectSource::Forge>(source.value)) {
      return Error{"create_repo needs repo: only a factory account creates repositories"};
    }
    return std::optional{proto::client_message::InspectFactoryProject{
        source, proto::FactoryPrepare{proto::FactoryPrepare::CreateRepo{std::move(*description)}},
        std::move(request_id)}};
  }
  if (*description) return Error{"description is for create_repo"};
  return std::optional<proto::client_message::InspectFactoryProject>{};
}

Result<proto::GithubAccountConfig> github_account_with_settings(
    const proto::GithubAccountConfig& account, const TextArg& name, const TextArg& purpose_text,
    const TextArg& org_text, const TextArg& owner_kind_text, const TextArg& company_repo_text,
    const TextArg& run_as_text) {
  proto::GithubAccountConfig edited = account;
  auto name_given = judged_trimmed(name);
  if (!name_given) return std::move(name_given).error();
  if (*name_given && !(*name_given)->empty()) edited.name = std::move(**name_given);
  auto purpose = enumerated_word<proto::ForgeAccountPurpose>(purpose_text, "purpose",
                                                             "browse, factory or both");
  if (!purpose) return std::move(purpose).error();
  if (*purpose) edited.purpose = **purpose;
  auto org = judged_trimmed(org_text);
  if (!org) return std::move(org).error();
  if (*org) edited.org = (*org)->empty() ? std::nullopt : std::move(*org);
  auto owner_kind = enumerated_word<proto::GithubOwnerKind>(owner_kind_text, "owner_kind",
                                                            "organization or user");
  if (!owner_kind) return std::move(owner_kind).error();
  if (*owner_kind) edited.owner_kind = **owner_kind;
  auto company_repo = judged_trimmed(company_repo_text);
  if (!company_repo) return std::move(company_repo).error();
  if (*company_repo) {
    if ((*company_repo)->find('/') != std::string::npos) {
      return Error{
          "company_repo is a repository name inside the account's organization, without the "
          "owner"};
    }
    edited.company_repo = (*company_repo)->empty() ? std::nullopt : std::move(*company_repo);
  }
  auto run_as = judged_trimmed(run_as_text);
  if (!run_as) return std::move(run_as).error();
  if (*run_as) {
    if ((*run_as)->empty()) {
      edited.company_run_as.reset();
    } else if (is_factory_user_name(**run_as)) {
      edited.company_run_as = std::move(*run_as);
    } else {
      return Error{"company_run_as is a factory user: korvel-factory or korvel-factory-<name>"};
    }
  }
  if (edited == account) return Error{"name at least one setting to change"};
  if (edited.purpose != proto::ForgeAccountPurpose::Browse && !edited.org) {
    return Error{"a factory account needs org, the organization or user it works in"};
  }
  return edited;
}

}  // namespace korvel::factory
