#include "client/mcp/tools/factory_project_args.h"

#include <fmt/format.h>

#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "client/tools/tool_args.h"

namespace korvel::mcp::factory_project_tools {

namespace {

using Source = proto::FactoryProjectSource;

// Whether an argument was sent at all, of any type and even blank.
template <class T>
bool sent(const Checked<std::optional<T>>& argument) {
  return !argument || argument->has_value();
}

// A text argument trimmed, a blank one absent.
Result<std::optional<std::string>> trimmed_text(const factory::TextArg& text) {
  auto given = factory::judged_trimmed(text);
  if (given && *given && (*given)->empty()) given->reset();
  return given;
}

// ---- a new project

// The last part of a folder path, past any trailing separators.
std::string folder_name(std::string_view path) {
  const auto end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return std::string(path);
  const std::string_view cut = path.substr(0, end + 1);
  const auto slash = cut.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? cut : cut.substr(slash + 1));
}

bool same_source(const Source& a, const Source& b) {
  if (const auto* fa = std::get_if<Source::Forge>(&a.value)) {
    const auto* fb = std::get_if<Source::Forge>(&b.value);
    return fb != nullptr && fa->account_id == fb->account_id && fa->repo == fb->repo;
  }
  const auto& da = std::get<Source::Folder>(a.value);
  const auto* db = std::get_if<Source::Folder>(&b.value);
  return db != nullptr && da.node_id == db->node_id && da.path == db->path &&
         da.subdir == db->subdir;
}

struct NewSource {
  Source source;
  json::Uuid runner_node;
  proto::FactoryDelivery delivery;
  std::string default_name;
  bool forge = false;
};

Result<NewSource> forge_source(const FactoryProjectCreateArgs& args,
                               const factory::FactoryProjectToolContext& ctx, std::string repo) {
  if (repo.find('/') == std::string::npos) return Error{"repo must be owner/name"};
  auto account_text = judged(args.account);
  if (!account_text) return std::move(account_text).error();
  const proto::GithubAccountConfig* account = nullptr;
  if (*account_text) {
    auto found = factory::find_github_account(ctx.accounts, **account_text);
    if (!found) return std::move(found).error();
    account = *found;
  } else {
    const factory::AccountRefs usable = factory::factory_accounts(ctx.accounts);
    if (usable.empty()) {
      return Error{
          "no GitHub account is set up for the factory; add one in the app under Settings > "
          "GitHub"};
    }
    if (usable.size() > 1) {
      return Error{"several GitHub accounts work for the factory: name one with account"};
    }
    account = usable.front();
  }
  const std::pair<std::string_view, const factory::TextArg*> folder_settings[] = {
      {"node", &args.node},
      {"subdir", &args.subdir},
      {"target", &args.target},
      {"push_remote", &args.push_remote}};
  for (const auto& [key, setting] : folder_settings) {
    if (sent(*setting)) return Error{fmt::format("{} is for folder projects", key)};
  }
  auto fork = judged(args.fork);
  if (!fork) return std::move(fork).error();
  NewSource out;
  out.forge = true;
  out.delivery = fork->value_or(false)
                     ? proto::FactoryDelivery{proto::FactoryDelivery::ForkPullRequest{}}
                     : proto::FactoryDelivery{proto::FactoryDelivery::PullRequest{}};
  out.default_name = repo.substr(repo.rfind('/') + 1);
  out.runner_node = account->host_node_id;
  out.source = Source{Source::Forge{account->id, std::move(repo)}};
  return out;
}

Result<NewSource> folder_source(const FactoryProjectCreateArgs& args,
                                const factory::FactoryProjectToolContext& ctx, std::string folder) {
  auto account = judged(args.account);
  if (!account) return std::move(account).error();
  if (*account) return Error{"account and fork are for forge projects"};
  if (sent(args.fork)) {
    auto fork = judged(args.fork);
    if (!fork) return std::move(fork).error();
    return Error{"account and fork are for forge projects"};
  }
  auto node_text = trimmed_text(args.node);
  if (!node_text) return std::move(node_text).error();
  json::Uuid node = ctx.cluster.node_id;
  if (*node_text) {
    auto found = factory::resolve_cluster_node_by_name(ctx.cluster, **node_text);
    if (!found) return std::move(found).error();
    node = *found;
  }
  auto target = trimmed_text(args.target);
  if (!target) return std::move(target).error();
  auto remote = trimmed_text(args.push_remote);
  if (!remote) return std::move(remote).error();
  std::string branch = target->value_or("main");
  NewSource out;
  out.delivery =
      *remote ? proto::FactoryDelivery{proto::FactoryDelivery::PushBranch{std::move(**remote),
                                                                          std::move(branch)}}
              : proto::FactoryDelivery{proto::FactoryDelivery::LocalBranch{std::move(branch)}};
  out.default_name = folder_name(folder);
  auto subdir = trimmed_text(args.subdir);
  if (!subdir) return std::move(subdir).error();
  out.runner_node = node;
  out.source = Source{Source::Folder{node, std::move(folder), std::move(*subdir)}};
  return out;
}

// The node a forge project's agents run on, when the arguments name one.
Result<std::optional<json::Uuid>> runner_node(const factory::TextArg& runner,
                                              const proto::ClusterInfo& cluster) {
  auto text = judged(runner);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<json::Uuid>{};
  auto node = factory::resolve_cluster_node_by_name(cluster, **text);
  if (!node) return std::move(node).error();
  return std::optional<json::Uuid>{*node};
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
  return std::holds_alternative<Source::Forge>(project.source.value);
}

}  // namespace

Result<proto::FactoryProject> new_factory_project(const FactoryProjectCreateArgs& args,
                                                  const factory::FactoryProjectToolContext& context,
                                                  json::Uuid id, json::Timestamp now) {
  auto repo = judged(args.repo);
  if (!repo) return std::move(repo).error();
  auto folder = judged(args.folder);
  if (!folder) return std::move(folder).error();
  if (*repo && *folder) {
    return Error{"name either repo (a forge project) or folder (a folder project), not both"};
  }
  if (!*repo && !*folder) {
    return Error{
        "name repo (owner/name of a factory account's repository) or folder (a git checkout on "
        "a node)"};
  }
  auto made = *repo ? forge_source(args, context, std::move(**repo))
                    : folder_source(args, context, std::move(**folder));
  if (!made) return std::move(made).error();
  for (const auto& project : context.board.projects) {
    if (!project.removed && same_source(project.source, made->source)) {
      return Error{fmt::format("{} already has a project: {} ({})",
                               factory::project_source_text(made->source), project.name,
                               json::to_string(project.id))};
    }
  }
  if (made->forge) {
    auto runner = runner_node(args.runner, context.cluster);
    if (!runner) return std::move(runner).error();
    if (*runner) made->runner_node = **runner;
  }
  proto::FactoryProject project;
  project.id = id;
  auto name = judged(args.name);
  if (!name) return std::move(name).error();
  project.name = name->value_or(made->default_name);
  auto run_as = judged(args.run_as);
  if (!run_as) return std::move(run_as).error();
  auto autonomy = factory::autonomy_from(args.autonomy);
  if (!autonomy) return std::move(autonomy).error();
  auto wip_limit = judged(args.wip_limit);
  if (!wip_limit) return std::move(wip_limit).error();
  auto weight = judged(args.weight);
  if (!weight) return std::move(weight).error();
  auto paused = judged(args.paused);
  if (!paused) return std::move(paused).error();
  auto plan_tier = factory::factory_tier_from(args.plan_tier, "plan_tier");
  if (!plan_tier) return std::move(plan_tier).error();
  auto merge_tier = factory::factory_tier_from(args.merge_tier, "merge_tier");
  if (!merge_tier) return std::move(merge_tier).error();
  auto own_user_ack = judged(args.own_user_ack);
  if (!own_user_ack) return std::move(own_user_ack).error();
  auto lite = judged(args.lite);
  if (!lite) return std::move(lite).error();
  project.source = std::move(made->source);
  project.runner = proto::FactoryRunner{made->runner_node, std::move(*run_as), std::nullopt};
  project.delivery = std::move(made->delivery);
  project.autonomy = autonomy->value_or(proto::FactoryAutonomy::Manual);
  project.wip_limit = wip_limit->value_or(1);
  project.weight = weight->value_or(1);
  project.paused = paused->value_or(false);
  project.auto_approve_plan_tier = plan_tier->value_or(proto::FactoryTier::T1);
  project.auto_merge_tier = merge_tier->value_or(proto::FactoryTier::T0);
  project.own_user_ack = own_user_ack->value_or(false);
  project.lite = lite->value_or(false);
  project.created_at = now;
  project.updated_at = now;
  return project;
}

Result<std::optional<proto::client_message::InspectFactoryProject>> repository_creation(
    const FactoryProjectCreateArgs& args, const proto::FactoryProjectSource& source,
    std::string request_id) {
  auto description = judged(args.description);
  if (!description) return std::move(description).error();
  auto create_repo = judged(args.create_repo);
  if (!create_repo) return std::move(create_repo).error();
  if (create_repo->value_or(false)) {
    if (!std::holds_alternative<Source::Forge>(source.value)) {
      return Error{"create_repo needs repo: only a factory account creates repositories"};
    }
    return std::optional{proto::client_message::InspectFactoryProject{
        source, proto::FactoryPrepare{proto::FactoryPrepare::CreateRepo{std::move(*description)}},
        std::move(request_id)}};
  }
  if (*description) return Error{"description is for create_repo"};
  return std::optional<proto::client_message::InspectFactoryProject>{};
}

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
