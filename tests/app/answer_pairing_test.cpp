// The one pairing rule of a request and the messages that come while it waits, and the two
// questions the programs ask of it: the command line's wait takes only the request's own answer,
// and the desktop's wait, which has taken a message by its kind already, passes over only a
// declared answer that is another request's.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/node_request.h"
#include "node/answer_pairing.h"
#include "protocol/connection.h"
#include "protocol/git.h"

namespace korvel {
namespace {

using node::Pairing;
using namespace proto::client_message;
using namespace proto::server_message;

const json::Uuid kMine = *json::parse_uuid("11111111-2222-4333-8444-555555555555");
const json::Uuid kTheirs = *json::parse_uuid("99999999-2222-4333-8444-555555555555");

// A request found by its reply's tag, about a project, a repository, a path and a side, or one
// found by the id it and its answers carry.
using Request = std::variant<GitDiff, GitLog>;

Request diff() {
  return GitDiff{.project_id = kMine, .path = "a.txt"};
}
Request log() {
  return GitLog{.request_id = "r1", .project_id = kMine, .limit = 5};
}

GitDiffResult diff_result(json::Uuid project, std::string path) {
  return GitDiffResult{.project_id = project, .path = std::move(path), .patch = "@@"};
}

// The pairing among the request's replies, else among its refusals.
Pairing declared_pairing(const proto::ServerMessage& message, const Request& sent) {
  return std::visit(
      [&](const auto& request) {
        using Declared = proto::ReplyOf<std::decay_t<decltype(request)>>;
        const Pairing replied = node::pairing(message, request, typename Declared::replies{});
        if (replied != Pairing::other_kind) return replied;
        return node::pairing(message, request, typename Declared::refusals{});
      },
      sent);
}

bool command_line_takes(const proto::ServerMessage& message, const Request& sent) {
  return std::visit([&](const auto& request) { return node::answers(message, request); }, sent);
}

bool desktop_takes(const proto::ServerMessage& message, const Request& sent) {
  const auto accepts = app::answer_subject(
      std::visit([](const auto& request) { return proto::ClientMessage{request}; }, sent));
  return accepts(app::ReplyPayload{message});
}

struct Case {
  const char* name;
  Request request;
  proto::ServerMessage message;
  Pairing pairing;
  bool command_line_takes;
  bool desktop_takes;
};

TEST(AnswerPairing, EachWaitAsksTheOneRuleItsOwnQuestion) {
  GitDiffResult other_repo = diff_result(kMine, "a.txt");
  other_repo.repo = "sub";
  GitDiffResult other_side = diff_result(kMine, "a.txt");
  other_side.staged = true;
  const std::vector<Case> cases = {
      {"the reply about the request's subject", diff(),
       proto::ServerMessage{diff_result(kMine, "a.txt")}, Pairing::ours, true, true},
      {"a reply that names another project", diff(),
       proto::ServerMessage{diff_result(kTheirs, "a.txt")}, Pairing::another_request, false, false},
      {"a reply that names another path", diff(), proto::ServerMessage{diff_result(kMine, "b.txt")},
       Pairing::another_request, false, false},
      {"a reply that names a repository the request leaves out", diff(),
       proto::ServerMessage{other_repo}, Pairing::another_request, false, false},
      {"a reply about the other side", diff(), proto::ServerMessage{other_side},
       Pairing::another_request, false, false},
      {"the refusal of the request's project", diff(),
       proto::ServerMessage{GitError{.project_id = kMine, .message = "no"}}, Pairing::ours, true,
       true},
      {"a refusal of another project", diff(),
       proto::ServerMessage{GitError{.project_id = kTheirs, .message = "no"}},
       Pairing::another_request, false, false},
      {"the node's error, which the request does not declare", diff(),
       proto::ServerMessage{proto::ServerMessage::Error{.message = "busy"}}, Pairing::other_kind,
       false, true},
      {"a message of a kind the request does not declare", diff(),
       proto::ServerMessage{GitStatusResult{.project_id = kTheirs}}, Pairing::other_kind, false,
       true},
      // The desktop finds a request paired by id by that id alone.
      {"the reply with the request's id", log(),
       proto::ServerMessage{GitLogResult{.request_id = "r1", .project_id = kMine}}, Pairing::ours,
       true, true},
      {"a reply with another id", log(),
       proto::ServerMessage{GitLogResult{.request_id = "r2", .project_id = kMine}},
       Pairing::another_request, false, true},
      {"the refusal with the request's id", log(),
       proto::ServerMessage{GitHistoryError{.request_id = "r1", .message = "no"}}, Pairing::ours,
       true, true},
      {"a refusal with another id", log(),
       proto::ServerMessage{GitHistoryError{.request_id = "r2", .message = "no"}},
       Pairing::another_request, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(declared_pairing(c.message, c.request), c.pairing);
    EXPECT_EQ(command_line_takes(c.message, c.request), c.command_line_takes);
    EXPECT_EQ(desktop_takes(c.message, c.request), c.desktop_takes);
  }
}

}  // namespace
}  // namespace korvel
