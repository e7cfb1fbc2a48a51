/*
 * Builds a patch from a call's judged values, holding just the settings the call names. Values
 * that depend on the kind of project come first: delivery and runner are checked against whether
 * its source is a forge or a folder, and delivery is merged with what the project has now. The
 * remaining settings are then copied over one by one. The first value that fails ends the work
 * with its error, so a caller gets a whole patch or none, and a patch that changes nothing is
 * refused too.
 */
#include "client/factory/project_patch.h"

#include <optional>
#include <string>
#include <utility>

#include "client/factory/names.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

namespace {

using tool_framework::judged;

// What a project delivers through now, as the target and remote a new delivery starts from.
struct DeliveryParts {
  std::string target;
  std::optional<std::string> remote;
};

// Gives the parts a call may leave out when it names only a target or only a remote. A local
// branch has no remote, and any delivery that is neither a local nor a pushed branch starts from
// "main" without one.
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

// True for a blank text, which clears the workspace, and for a refused argument too, since `sent`
// counts both as sent.
bool names_workspace(const ProjectUpdateValues& values) {
  return sent(values.workspace);
}

Result<proto::FactoryProjectPatch> factory_project_patch(
    const ProjectUpdateValues& values, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  proto::FactoryProjectPatch patch;
  KORVEL_ASSIGN_OR_RETURN(const auto target, judged(values.settings.target));
  KORVEL_ASSIGN_OR_RETURN(const auto push_remote, judged_trimmed(values.settings.push_remote));
  KORVEL_ASSIGN_OR_RETURN(const auto fork, judged(values.settings.fork));
  const bool forge = is_forge(project);
  // Presence decides here, not content: even an empty push_remote is refused for a forge project,
  // and `fork` set to false is refused for a folder project.
  if (forge && (target || push_remote)) {
    return Error{"target and push_remote are for folder projects"};
  }
  if (!forge && fork) return Error{"fork is for forge projects"};

  KORVEL_ASSIGN_OR_RETURN(const auto runner, judged(values.settings.runner));
  if (runner) {
    // The name is resolved before the kind of project is looked at, so an unknown node on a folder
    // project is reported as the unknown node.
    KORVEL_ASSIGN_OR_RETURN(const json::Uuid node, resolve_cluster_node_by_name(cluster, *runner));
    if (!forge) return Error{"a folder project runs on its folder's node"};
    patch.runner_node_id = node;
  }

  if (fork) {
    // Here `fork` is known to be present; true and false both replace the delivery, while an
    // absent one leaves it out of the patch.
    if (*fork) {
      patch.delivery = proto::FactoryDelivery{proto::FactoryDelivery::ForkPullRequest{}};
    } else {
      patch.delivery = proto::FactoryDelivery{proto::FactoryDelivery::PullRequest{}};
    }
  } else if (target || push_remote) {
    const DeliveryParts now = current_delivery(project.delivery);
    std::string new_target = target ? *target : now.target;
    // A remote that was sent wins even when empty, and an empty one turns pushing off. For a
    // project that pushes main to origin, target "dev" alone gives a push of dev to origin, while
    // push_remote "" alone gives the local branch main.
    std::optional<std::string> remote = push_remote ? push_remote : now.remote;
    if (remote && !remote->empty()) {
      patch.delivery = proto::FactoryDelivery{
          proto::FactoryDelivery::PushBranch{std::move(*remote), std::move(new_target)}};
    } else {
      patch.delivery =
          proto::FactoryDelivery{proto::FactoryDelivery::LocalBranch{std::move(new_target)}};
    }
  }

  KORVEL_ASSIGN_OR_RETURN(patch.name, judged(values.settings.name));
  KORVEL_ASSIGN_OR_RETURN(patch.autonomy, autonomy_from(values.settings.autonomy));
  KORVEL_ASSIGN_OR_RETURN(patch.paused, judged(values.settings.paused));
  KORVEL_ASSIGN_OR_RETURN(patch.lite, judged(values.settings.lite));
  KORVEL_ASSIGN_OR_RETURN(patch.wip_limit, judged(values.settings.wip_limit));
  KORVEL_ASSIGN_OR_RETURN(patch.weight, judged(values.settings.weight));
  KORVEL_ASSIGN_OR_RETURN(patch.run_as_user, judged_trimmed(values.settings.run_as));
  KORVEL_ASSIGN_OR_RETURN(patch.ops_user, judged_trimmed(values.ops_user));
  KORVEL_ASSIGN_OR_RETURN(patch.own_user_ack, judged(values.settings.own_user_ack));
  KORVEL_ASSIGN_OR_RETURN(patch.auto_approve_plan_tier,
                          factory_tier_from(values.settings.plan_tier, "plan_tier"));
  KORVEL_ASSIGN_OR_RETURN(patch.auto_merge_tier,
                          factory_tier_from(values.settings.merge_tier, "merge_tier"));
  KORVEL_ASSIGN_OR_RETURN(patch.factory_toml, judged_trimmed(values.factory_toml));
  KORVEL_ASSIGN_OR_RETURN(patch.risk_toml, judged_trimmed(values.risk_toml));
  // Trimming keeps an empty text apart from an absent one, which workspace_patch needs to tell
  // clearing from keeping. `workspaces` is searched only for a text that isn't empty.
  KORVEL_ASSIGN_OR_RETURN(const auto workspace_text, judged_trimmed(values.workspace));
  KORVEL_ASSIGN_OR_RETURN(patch.korvel_project_id, workspace_patch(workspace_text, workspaces));

  // Compared after everything is judged, so a blank autonomy or tier, which reads as absent,
  // doesn't count as a change on its own.
  if (patch == proto::FactoryProjectPatch{}) return Error{"name at least one setting to change"};
  return patch;
}

}  // namespace korvel::factory
