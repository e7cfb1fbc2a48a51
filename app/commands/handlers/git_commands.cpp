// Git in a project's repositories. The working-tree commands are sent and answered with null at
// once (the node's answers come back as events); the history commands wait for the one reply
// that carries their request id, as their declarations say, and answer with it.

#include "app/commands/gen/git_commands.h"
#include "app/commands/node_request.h"
#include "core/secure_random.h"
#include "protocol/git.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// The project's id as the front end passes it; the parser's text alone when it is none.
template <class Build>
Answer send_for_project(CommandContext& context, const std::string& project_id, Build build) {
  return send_with_uuid(context, project_id, "", build);
}

// The reply that carries the request id, as it came.
Answer git_answer(Result<json::Value, std::string> reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return json_answer(*reply);
}

}  // namespace

namespace handlers {

Answer run(const desktop::GitStatusArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitStatus{project, args.repo, args.include_ignored.value_or(false)};
  });
}

Answer run(const desktop::GitDiffArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitDiff{project, args.repo, args.path, args.staged};
  });
}

Answer run(const desktop::GitCommitArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitCommit{project, args.repo, args.message, args.amend.value_or(false)};
  });
}

Answer run(const desktop::GitPushArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitPush{project, args.repo};
  });
}

Answer run(const desktop::GitPullArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitPull{project, args.repo};
  });
}

Answer run(const desktop::GitStageArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitStage{project, args.repo, args.paths};
  });
}

Answer run(const desktop::GitUnstageArgs& args, CommandContext& context) {
  return send_for_project(context, args.project_id, [&](const json::Uuid& project) {
    return ClientMessage::GitUnstage{project, args.repo, args.paths};
  });
}

Answer run(const desktop::GitCreateWorktreeArgs& args, CommandContext& context) {
  return send_request(context, ClientMessage{ClientMessage::CreateWorktree{
                                   args.project_id, args.short_desc, args.base_ref}});
}

Answer run(const desktop::GitRefOperationArgs& args, CommandContext& context) {
  return send_request(
      context, ClientMessage{ClientMessage::GitRefOperation{args.project_id, args.repo, args.op}});
}

Answer run(const desktop::GitLogArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return git_answer(desktop::await_git_log_reply(
      context, id,
      ClientMessage{ClientMessage::GitLog{id, args.project_id, args.repo, args.filter, args.skip,
                                          args.limit}}));
}

Answer run(const desktop::GitRefsArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return git_answer(desktop::await_git_refs_reply(
      context, id, ClientMessage{ClientMessage::GitRefs{id, args.project_id, args.repo}}));
}

Answer run(const desktop::GitListReposArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return git_answer(desktop::await_git_list_repos_reply(
      context, id, ClientMessage{ClientMessage::GitListRepos{id, args.project_id}}));
}

Answer run(const desktop::GitCommitDetailsArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return git_answer(desktop::await_git_commit_details_reply(
      context, id,
      ClientMessage{ClientMessage::GitCommitDetails{id, args.project_id, args.repo, args.hash}}));
}

Answer run(const desktop::GitCommitDiffArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return git_answer(desktop::await_git_commit_diff_reply(
      context, id,
      ClientMessage{
          ClientMessage::GitCommitDiff{id, args.project_id, args.repo, args.hash, args.path}}));
}

}  // namespace handlers
}  // namespace korvel::app
