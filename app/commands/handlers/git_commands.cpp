// Git in a project's repositories: the history commands wait up to 60 seconds for the one reply
// that carries their request id and answer with it. The working-tree commands are declared
// senders, answered with null at once (the node's answers come back as events).

#include <chrono>

#include "app/commands/gen/git_commands.h"
#include "app/commands/node_request.h"
#include "app/state/app_state.h"
#include "app/state/one_shot.h"
#include "core/secure_random.h"
#include "protocol/git.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

constexpr auto kGitWait = std::chrono::seconds(60);

// Registers under the request id, sends, and waits for the reply that carries the id.
Answer await_git_reply(CommandContext& context, const std::string& request_id,
                       const ClientMessage& request) {
  auto reply = await_keyed_reply(
      context.state.git_waiters, request_id,
      [&](TaskClock::time_point deadline) {
        return context.state.send_message(write_client_message_json(request), deadline);
      },
      kGitWait);
  switch (reply.end) {
    case ReplyEnd::answered:
      if (!*reply.outcome) return Answer::error(std::move(reply.outcome->error()));
      return Answer::json_text(json::to_compact(**reply.outcome));
    case ReplyEnd::send_failed:
      return Answer::error(std::move(reply.send_error));
    case ReplyEnd::dropped:
      return Answer::error("internal error: git reply channel closed");
    case ReplyEnd::timed_out:
      break;
  }
  return Answer::error("git did not answer in time");
}

}  // namespace

namespace handlers {

Answer run(const desktop::GitLogArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return await_git_reply(context, id,
                         ClientMessage{ClientMessage::GitLog{id, args.project_id, args.repo,
                                                             args.filter, args.skip, args.limit}});
}

Answer run(const desktop::GitRefsArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return await_git_reply(context, id,
                         ClientMessage{ClientMessage::GitRefs{id, args.project_id, args.repo}});
}

Answer run(const desktop::GitListReposArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return await_git_reply(context, id,
                         ClientMessage{ClientMessage::GitListRepos{id, args.project_id}});
}

Answer run(const desktop::GitCommitDetailsArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return await_git_reply(
      context, id,
      ClientMessage{ClientMessage::GitCommitDetails{id, args.project_id, args.repo, args.hash}});
}

Answer run(const desktop::GitCommitDiffArgs& args, CommandContext& context) {
  const std::string id = crypto::random_uuid_text();
  return await_git_reply(context, id,
                         ClientMessage{ClientMessage::GitCommitDiff{id, args.project_id, args.repo,
                                                                    args.hash, args.path}});
}

}  // namespace handlers
}  // namespace korvel::app
