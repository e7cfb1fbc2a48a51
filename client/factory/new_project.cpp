/*
 * Turns judged argument values into a new FactoryProject record, or into the first error met.
 * new_factory_project picks forge_source or folder_source by which of repo and folder was given;
 * both hand back a NewSource, so the duplicate check and the defaults after it are shared.
 * KORVEL_ASSIGN_OR_RETURN leaves at the first error, so moving a judged call changes which message
 * a call with several bad arguments gets. repository_creation stands apart: it takes a source and
 * decides whether a request to create the repository goes with it.
 */
#include "client/factory/new_project.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/project_summary.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

namespace {

using tool_framework::judged;
using Source = proto::FactoryProjectSource;

// A text argument trimmed, a blank one absent.
Result<std::optional<std::string>> trimmed_text(const TextArg& text) {
  // Three layers are tested in turn: no error, a value present, and that value empty after
  // trimming. An error passes through as it is.
  auto given = judged_trimmed(text);
  if (given && *given && (*given)->empty()) given->reset();
  return given;
}

// The last part of a folder path, past any trailing separators.
std::string folder_name(std::string_view path) {
  // Both separators count. "/srv/app//" is cut to "/srv/app" and gives "app"; a path that is empty
  // or only separators comes back whole.
  const auto end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return std::string(path);
  const std::string_view cut = path.substr(0, end + 1);
  const auto slash = cut.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? cut : cut.substr(slash + 1));
}

// Compares the stored values exactly, so two spellings of one folder path, or of one repo, count
// as different sources. A forge source never equals a folder one.
bool same_source(const Source& a, const Source& b) {
  if (const auto* fa = std::get_if<Source::Forge>(&a.value)) {
    const auto* fb = std::get_if<Source::Forge>(&b.value);
    return fb != nullptr && fa->account_id == fb->account_id && fa->repo == fb->repo;
  }
  // std::get throws for a source that is not a Folder, so a further kind of source needs its own
  // branch above this line.
  const auto& da = std::get<Source::Folder>(a.value);
  const auto* db = std::get_if<Source::Folder>(&b.value);
  return db != nullptr && da.node_id == db->node_id && da.path == db->path &&
         da.subdir == db->subdir;
}

// What both source builders must settle. For a folder, runner_node is the node that holds it; for
// a forge project it is only a default, and the forge flag tells new_factory_project that the
// runner setting may replace it.
struct NewSource {
  Source source;
  json::Uuid runner_node;
  proto::FactoryDelivery delivery;
  std::string default_name;
  bool forge = false;
};

// The factory account a forge project is of: the one named, else the only one.
Result<const proto::GithubAccountConfig*> forge_account(const ProjectCreateValues& values,
                                                        const FactoryProjectToolContext& ctx) {
  // A named account is looked up among all accounts in the context. The factory_accounts filter
  // applies only when none is named, and then exactly one must be left.
  KORVEL_ASSIGN_OR_RETURN(const auto account_text, judged(values.account));
  if (account_text) return find_github_account(ctx.accounts, *account_text);
  const AccountRefs usable = factory_accounts(ctx.accounts);
  if (usable.empty()) {
    return Error{
        "no GitHub account is set up for the factory; add one in the app under Settings > "
        "GitHub"};
  }
  if (usable.size() > 1) {
    return Error{"several GitHub accounts work for the factory: name one with account"};
  }
  return usable.front();
}

Result<NewSource> forge_source(const ProjectCreateValues& values,
                               const FactoryProjectToolContext& ctx, std::string repo) {
  if (repo.find('/') == std::string::npos) return Error{"repo must be owner/name"};
  KORVEL_ASSIGN_OR_RETURN(const proto::GithubAccountConfig* const account,
                          forge_account(values, ctx));
  const std::pair<std::string_view, const TextArg*> folder_settings[] = {
      {"node", &values.node},
      {"subdir", &values.subdir},
      {"target", &values.settings.target},
      {"push_remote", &values.settings.push_remote}};
  // The first setting sent, in table order, is the one the error names: with subdir and target
  // both sent, the message is about subdir.
  for (const auto& [key, setting] : folder_settings) {
    if (sent(*setting)) return Error{fmt::format("{} is for folder projects", key)};
  }
  KORVEL_ASSIGN_OR_RETURN(const auto fork, judged(values.settings.fork));
  NewSource out;
  out.forge = true;
  out.delivery = fork.value_or(false)
                     ? proto::FactoryDelivery{proto::FactoryDelivery::ForkPullRequest{}}
                     : proto::FactoryDelivery{proto::FactoryDelivery::PullRequest{}};
  // Read before repo is moved into the source below. "acme/site" gives the default name "site".
  out.default_name = repo.substr(repo.rfind('/') + 1);
  out.runner_node = account->host_node_id;
  out.source = Source{Source::Forge{account->id, std::move(repo)}};
  return out;
}

// The folder's node is also the node its agents run on, so one value fills both the source and
// runner_node.
Result<NewSource> folder_source(const ProjectCreateValues& values,
                                const FactoryProjectToolContext& ctx, std::string folder) {
  KORVEL_ASSIGN_OR_RETURN(const auto account, judged(values.account));
  if (account) return Error{"account and fork are for forge projects"};
  if (sent(values.settings.fork)) {
    // fork is refused even when sent as false, but a value that fails its own judging reports that
    // error first.
    KORVEL_TRY(judged(values.settings.fork));
    return Error{"account and fork are for forge projects"};
  }
  KORVEL_ASSIGN_OR_RETURN(const auto node_text, trimmed_text(values.node));
  // With no node named, or a blank one, the folder is taken to be on the context's own cluster
  // node.
  json::Uuid node = ctx.cluster.node_id;
  if (node_text) {
    KORVEL_ASSIGN_OR_RETURN(node, resolve_cluster_node_by_name(ctx.cluster, *node_text));
  }
  KORVEL_ASSIGN_OR_RETURN(auto target, trimmed_text(values.settings.target));
  KORVEL_ASSIGN_OR_RETURN(auto remote, trimmed_text(values.settings.push_remote));
  // The branch serves either delivery. target "dev" with push_remote "origin" gives PushBranch of
  // "origin" and "dev"; with neither sent the result is LocalBranch of "main".
  std::string branch = std::move(target).value_or("main");
  NewSource out;
  out.delivery =
      remote ? proto::FactoryDelivery{proto::FactoryDelivery::PushBranch{std::move(*remote),
                                                                         std::move(branch)}}
             : proto::FactoryDelivery{proto::FactoryDelivery::LocalBranch{std::move(branch)}};
  out.default_name = folder_name(folder);
  KORVEL_ASSIGN_OR_RETURN(auto subdir, trimmed_text(values.subdir));
  out.runner_node = node;
  out.source = Source{Source::Folder{node, std::move(folder), std::move(subdir)}};
  return out;
}

// The node a forge project's agents run on, when the values name one.
Result<std::optional<json::Uuid>> runner_node(const TextArg& runner,
                                              const proto::ClusterInfo& cluster) {
  KORVEL_ASSIGN_OR_RETURN(const auto text, judged(runner));
  if (!text) return std::optional<json::Uuid>{};
  KORVEL_ASSIGN_OR_RETURN(const json::Uuid node, resolve_cluster_node_by_name(cluster, *text));
  return std::optional<json::Uuid>{node};
}

}  // namespace

Result<proto::FactoryProject> new_factory_project(const ProjectCreateValues& values,
                                                  const FactoryProjectToolContext& context,
                                                  json::Uuid id, json::Timestamp now) {
  // Both are judged before they are compared, so a malformed repo or folder is reported ahead of
  // the "not both" refusal.
  KORVEL_ASSIGN_OR_RETURN(auto repo, judged(values.repo));
  KORVEL_ASSIGN_OR_RETURN(auto folder, judged(values.folder));
  if (repo && folder) {
    return Error{"name either repo (a forge project) or folder (a folder project), not both"};
  }
  if (!repo && !folder) {
    return Error{
        "name repo (owner/name of a factory account's repository) or folder (a git checkout on "
        "a node)"};
  }
  // Only the chosen side runs, so only a string that is known to be present is dereferenced and
  // moved.
  KORVEL_ASSIGN_OR_RETURN(NewSource made, repo
                                              ? forge_source(values, context, std::move(*repo))
                                              : folder_source(values, context, std::move(*folder)));
  // Removed projects are skipped, so their source can be used again. This runs before the runner,
  // name and later settings are judged, so a duplicate is reported ahead of mistakes in those.
  for (const auto& project : context.board.projects) {
    if (!project.removed && same_source(project.source, made.source)) {
      return Error{fmt::format("{} already has a project: {} ({})",
                               project_source_text(made.source), project.name,
                               json::to_string(project.id))};
    }
  }
  // A folder project keeps the node that holds its checkout; only a forge project's runner can be
  // replaced.
  if (made.forge) {
    KORVEL_ASSIGN_OR_RETURN(const auto runner,
                            runner_node(values.settings.runner, context.cluster));
    if (runner) made.runner_node = *runner;
  }
  proto::FactoryProject project;
  project.id = id;
  KORVEL_ASSIGN_OR_RETURN(auto name, judged(values.settings.name));
  project.name = std::move(name).value_or(made.default_name);
  KORVEL_ASSIGN_OR_RETURN(auto run_as, judged(values.settings.run_as));
  KORVEL_ASSIGN_OR_RETURN(const auto autonomy, autonomy_from(values.settings.autonomy));
  KORVEL_ASSIGN_OR_RETURN(const auto wip_limit, judged(values.settings.wip_limit));
  KORVEL_ASSIGN_OR_RETURN(const auto weight, judged(values.settings.weight));
  KORVEL_ASSIGN_OR_RETURN(const auto paused, judged(values.settings.paused));
  KORVEL_ASSIGN_OR_RETURN(const auto plan_tier,
                          factory_tier_from(values.settings.plan_tier, "plan_tier"));
  KORVEL_ASSIGN_OR_RETURN(const auto merge_tier,
                          factory_tier_from(values.settings.merge_tier, "merge_tier"));
  KORVEL_ASSIGN_OR_RETURN(const auto own_user_ack, judged(values.settings.own_user_ack));
  KORVEL_ASSIGN_OR_RETURN(const auto lite, judged(values.settings.lite));
  project.source = std::move(made.source);
  project.runner = proto::FactoryRunner{made.runner_node, std::move(run_as), std::nullopt};
  project.delivery = std::move(made.delivery);
  // Bad values have already returned above, so each setting here is either present or absent, and
  // value_or supplies the default only for an absent one.
  project.autonomy = autonomy.value_or(proto::FactoryAutonomy::Manual);
  project.wip_limit = wip_limit.value_or(1);
  project.weight = weight.value_or(1);
  project.paused = paused.value_or(false);
  project.auto_approve_plan_tier = plan_tier.value_or(proto::FactoryTier::T1);
  project.auto_merge_tier = merge_tier.value_or(proto::FactoryTier::T0);
  project.own_user_ack = own_user_ack.value_or(false);
  project.lite = lite.value_or(false);
  project.created_at = now;
  project.updated_at = now;
  return project;
}

Result<std::optional<proto::client_message::InspectFactoryProject>> repository_creation(
    const ProjectCreateValues& values, const proto::FactoryProjectSource& source,
    std::string request_id) {
  // description is judged first, so its own error comes before anything about create_repo.
  KORVEL_ASSIGN_OR_RETURN(auto description, judged(values.description));
  KORVEL_ASSIGN_OR_RETURN(const auto create_repo, judged(values.create_repo));
  // create_repo sent as false is handled like an absent one: no request is made.
  if (create_repo.value_or(false)) {
    if (!std::holds_alternative<Source::Forge>(source.value)) {
      return Error{"create_repo needs repo: only a factory account creates repositories"};
    }
    return std::optional{proto::client_message::InspectFactoryProject{
        source, proto::FactoryPrepare{proto::FactoryPrepare::CreateRepo{std::move(description)}},
        std::move(request_id)}};
  }
  // Reached only when no repository is to be created. A description would have nowhere to go, so
  // it is refused instead of being dropped.
  if (description) return Error{"description is for create_repo"};
  return std::optional<proto::client_message::InspectFactoryProject>{};
}

}  // namespace korvel::factory
