#include "client/factory/project_args.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/project_settings.h"
#include "client/factory/project_summary.h"
#include "core/text_trim.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"

namespace korvel::factory {

using codec::to_json_value;

namespace {

using Source = proto::FactoryProjectSource;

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

Result<NewSource> forge_source(const json::Value& arguments, const FactoryProjectToolContext& ctx,
                               std::string repo) {
  if (repo.find('/') == std::string::npos) return Error{"repo must be owner/name"};
  auto account_text = tool_arg_opt_trimmed(arguments, "account");
  if (!account_text) return std::move(account_text).error();
  const proto::GithubAccountConfig* account = nullptr;
  if (*account_text) {
    auto found = find_github_account(ctx.accounts, **account_text);
    if (!found) return std::move(found).error();
    account = *found;
  } else {
    const AccountRefs usable = factory_accounts(ctx.accounts);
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
  for (const std::string_view key : {"node", "subdir", "target", "push_remote"}) {
    if (present_argument(arguments, key) != nullptr) {
      return Error{fmt::format("{} is for folder projects", key)};
    }
  }
  auto fork = tool_arg_opt_bool(arguments, "fork");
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

Result<NewSource> folder_source(const json::Value& arguments, const FactoryProjectToolContext& ctx,
                                std::string folder) {
  if (const json::Value* account = present_argument(arguments, "account")) {
    if (account->kind() != json::Kind::String) return Error{"account must be a string"};
    if (!trim_white_space(account->as_string()).empty()) {
      return Error{"account and fork are for forge projects"};
    }
  }
  if (const json::Value* fork = present_argument(arguments, "fork")) {
    if (fork->kind() != json::Kind::Bool) return Error{"fork must be true or false"};
    return Error{"account and fork are for forge projects"};
  }
  auto node_text = tool_arg_opt_trimmed(arguments, "node");
  if (!node_text) return std::move(node_text).error();
  json::Uuid node = ctx.cluster.node_id;
  if (*node_text) {
    auto found = resolve_cluster_node_by_name(ctx.cluster, **node_text);
    if (!found) return std::move(found).error();
    node = *found;
  }
  auto target = tool_arg_opt_trimmed(arguments, "target");
  if (!target) return std::move(target).error();
  auto remote = tool_arg_opt_trimmed(arguments, "push_remote");
  if (!remote) return std::move(remote).error();
  std::string branch = target->value_or("main");
  NewSource out;
  out.delivery =
      *remote ? proto::FactoryDelivery{proto::FactoryDelivery::PushBranch{std::move(**remote),
                                                                          std::move(branch)}}
              : proto::FactoryDelivery{proto::FactoryDelivery::LocalBranch{std::move(branch)}};
  out.default_name = folder_name(folder);
  auto subdir = tool_arg_opt_trimmed(arguments, "subdir");
  if (!subdir) return std::move(subdir).error();
  out.runner_node = node;
  out.source = Source{Source::Folder{node, std::move(folder), std::move(*subdir)}};
  return out;
}

}  // namespace

Result<proto::FactoryProject> factory_project_from_tool_args(
    const json::Value& arguments, const FactoryProjectToolContext& context, json::Uuid id,
    json::Timestamp now) {
  auto repo = tool_arg_opt_trimmed(arguments, "repo");
  if (!repo) return std::move(repo).error();
  auto folder = tool_arg_opt_trimmed(arguments, "folder");
  if (!folder) return std::move(folder).error();
  if (*repo && *folder) {
    return Error{"name either repo (a forge project) or folder (a folder project), not both"};
  }
  if (!*repo && !*folder) {
    return Error{
        "name repo (owner/name of a factory account's repository) or folder (a git checkout on "
        "a node)"};
  }
  auto made = *repo ? forge_source(arguments, context, std::move(**repo))
                    : folder_source(arguments, context, std::move(**folder));
  if (!made) return std::move(made).error();
  for (const auto& project : context.board.projects) {
    if (!project.removed && same_source(project.source, made->source)) {
      return Error{fmt::format("{} already has a project: {} ({})",
                               project_source_text(made->source), project.name,
                               json::to_string(project.id))};
    }
  }
  if (made->forge) {
    auto runner = runner_node_from_tool_args(arguments, context.cluster);
    if (!runner) return std::move(runner).error();
    if (*runner) made->runner_node = **runner;
  }
  proto::FactoryProject project;
  project.id = id;
  auto name = tool_arg_opt_trimmed(arguments, "name");
  if (!name) return std::move(name).error();
  project.name = name->value_or(made->default_name);
  auto run_as = tool_arg_opt_trimmed(arguments, "run_as");
  if (!run_as) return std::move(run_as).error();
  auto autonomy = tool_arg_autonomy(arguments);
  if (!autonomy) return std::move(autonomy).error();
  auto wip_limit = tool_arg_u32(arguments, "wip_limit");
  if (!wip_limit) return std::move(wip_limit).error();
  auto weight = tool_arg_u32(arguments, "weight");
  if (!weight) return std::move(weight).error();
  auto paused = tool_arg_opt_bool(arguments, "paused");
  if (!paused) return std::move(paused).error();
  auto plan_tier = tool_arg_factory_tier(arguments, "plan_tier");
  if (!plan_tier) return std::move(plan_tier).error();
  auto merge_tier = tool_arg_factory_tier(arguments, "merge_tier");
  if (!merge_tier) return std::move(merge_tier).error();
  auto own_user_ack = tool_arg_opt_bool(arguments, "own_user_ack");
  if (!own_user_ack) return std::move(own_user_ack).error();
  auto lite = tool_arg_opt_bool(arguments, "lite");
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

Result<std::optional<json::Uuid>> runner_node_from_tool_args(const json::Value& arguments,
                                                             const proto::ClusterInfo& cluster) {
  auto text = tool_arg_opt_trimmed(arguments, "runner");
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<json::Uuid>{};
  auto node = resolve_cluster_node_by_name(cluster, **text);
  if (!node) return std::move(node).error();
  return std::optional<json::Uuid>{*node};
}

Status<> check_repository_creation_reply(const ServerMessage& reply) {
  if (const auto* inspection = reply.get_if<ServerMessage::FactoryInspection>()) {
    if (inspection->ok) return Unit{};
    return Error{inspection->message.value_or("the repository could not be created")};
  }
  if (const auto* error = reply.get_if<ServerMessage::Error>()) {
    return Error{fmt::format("error: {}", error->message)};
  }
  return Error{"unexpected response to a repository creation"};
}

json::Value factory_project_json(const proto::FactoryProject& project) {
  json::Object out;
  out.insert("autonomy", to_json_value(project.autonomy));
  out.insert("delivery", to_json_value(project.delivery));
  if (project.dry_run) {
    json::Object dry;
    dry.insert("at", to_json_value(project.dry_run->at));
    dry.insert("ok", json::Value(project.dry_run->ok));
    out.insert("dry_run", json::Value(std::move(dry)));
  } else {
    out.insert("dry_run", json::Value());
  }
  out.insert("id", json::Value(json::to_string(project.id)));
  out.insert("lite", json::Value(project.lite));
  out.insert("merge_tier", to_json_value(project.auto_merge_tier));
  out.insert("name", json::Value(project.name));
  out.insert("ops_user", to_json_value(project.runner.ops_user));
  out.insert("own_user_ack", json::Value(project.own_user_ack));
  out.insert("paused", json::Value(project.paused));
  out.insert("plan_tier", to_json_value(project.auto_approve_plan_tier));
  out.insert("runner_node_id", json::Value(json::to_string(project.runner.node_id)));
  out.insert("runs_as", json::Value(project_runs_as_text(project)));
  out.insert("source", to_json_value(project.source));
  out.insert("weight", json::Value(static_cast<std::uint64_t>(project.weight)));
  out.insert("wip_limit", json::Value(static_cast<std::uint64_t>(project.wip_limit)));
  out.insert("workspace_id", to_json_value(project.korvel_project_id));
  return json::Value(std::move(out));
}

}  // namespace korvel::factory
