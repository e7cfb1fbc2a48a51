// Git in a project's repositories: the history commands wait for the one reply that carries
// their request id, as their declarations say, and answer with it. The working-tree commands are
// declared senders, answered with null at once (the node's answers come back as events).

#include "app/commands/gen/git_commands.h"
#include "app/commands/node_request.h"
#include "core/secure_random.h"
#include "protocol/git.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// The reply that carries the request id, as it came.
Answer git_answer(Result<json::Value, std::string> reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return json_answer(*reply);
}

}  // namespace

namespace handlers {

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
