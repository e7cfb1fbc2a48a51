#include "client/mcp/tools/factory_project_args.h"

#include "client/factory/names.h"
#include "client/factory/project_settings.h"
#include "client/tools/tool_args.h"

namespace korvel::mcp::factory_project_tools {

namespace {

// Whether an argument was sent at all, of any type and even blank.
template <class T>
bool sent(const Checked<std::optional<T>>& argument) {
  return !argument || argument->has_value();
}

// ---- a change to a project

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

bool names_workspace(const FactoryProjectUpdateArgs& args) {
  return sent(args.workspace);
}

Result<proto::FactoryProjectPatch> factory_project_patch(
    const FactoryProjectUpdateArgs& args, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  proto::FactoryProjectPatch patch;
  auto target = judged(args.target);
  if (!target) return std::move(target).error();
  auto push_remote = factory::judged_trimmed(args.push_remote);
  if (!push_remote) return std::move(push_remote).error();
  auto fork = judged(args.fork);
  if (!fork) return std::move(fork).error();
  const bool forge = is_forge(project);
  if (forge && (*target || *push_remote)) {
    return Error{"target and push_remote are for folder projects"};
  }
  if (!forge && *fork) return Error{"fork is for forge projects"};

  auto runner = judged(args.runner);
  if (!runner) return std::move(runner).error();
  if (*runner) {
    auto node = factory::resolve_cluster_node_by_name(cluster, **runner);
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

  auto name = judged(args.name);
  if (!name) return std::move(name).error();
  patch.name = std::move(*name);
  auto autonomy = factory::autonomy_from(args.autonomy);
  if (!autonomy) return std::move(autonomy).error();
  patch.autonomy = *autonomy;
  auto paused = judged(args.paused);
  if (!paused) return std::move(paused).error();
  patch.paused = *paused;
  auto lite = judged(args.lite);
  if (!lite) return std::move(lite).error();
  patch.lite = *lite;
  auto wip_limit = judged(args.wip_limit);
  if (!wip_limit) return std::move(wip_limit).error();
  patch.wip_limit = *wip_limit;
  auto weight = judged(args.weight);
  if (!weight) return std::move(weight).error();
  patch.weight = *weight;
  auto run_as = factory::judged_trimmed(args.run_as);
  if (!run_as) return std::move(run_as).error();
  patch.run_as_user = std::move(*run_as);
  auto ops_user = factory::judged_trimmed(args.ops_user);
  if (!ops_user) return std::move(ops_user).error();
  patch.ops_user = std::move(*ops_user);
  auto own_user_ack = judged(args.own_user_ack);
  if (!own_user_ack) return std::move(own_user_ack).error();
  patch.own_user_ack = *own_user_ack;
  auto plan_tier = factory::factory_tier_from(args.plan_tier, "plan_tier");
  if (!plan_tier) return std::move(plan_tier).error();
  patch.auto_approve_plan_tier = *plan_tier;
  auto merge_tier = factory::factory_tier_from(args.merge_tier, "merge_tier");
  if (!merge_tier) return std::move(merge_tier).error();
  patch.auto_merge_tier = *merge_tier;
  auto factory_toml = factory::judged_trimmed(args.factory_toml);
  if (!factory_toml) return std::move(factory_toml).error();
  patch.factory_toml = std::move(*factory_toml);
  auto risk_toml = factory::judged_trimmed(args.risk_toml);
  if (!risk_toml) return std::move(risk_toml).error();
  patch.risk_toml = std::move(*risk_toml);
  auto workspace_text = factory::judged_trimmed(args.workspace);
  if (!workspace_text) return std::move(workspace_text).error();
  auto workspace = factory::workspace_patch(*workspace_text, workspaces);
  if (!workspace) return std::move(workspace).error();
  patch.korvel_project_id = std::move(*workspace);

  if (patch == proto::FactoryProjectPatch{}) return Error{"name at least one setting to change"};
  return patch;
}

}  // namespace korvel::mcp::factory_project_tools
