// Connecting to the stand-in node: first contact with proof and pinning, a changed key, wrong
// tokens, notices, chunked and binary frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/connect/connect.h"
#include "client/settings/known_nodes.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/agents.h"
#include "protocol/git.h"
#include "protocol/json/uuid.h"
#include "protocol/projects.h"
#include "protocol/sessions.h"
#include "protocol/teams.h"
#include "tests/connect/child_node.h"
#include "tests/settings/temp_config_home.h"

namespace korvel::testing {

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

namespace {

namespace asio = boost::asio;

// Runs a connect on its own io_context and gives the error text, or "ok <daemon_version>".
template <class F>
std::string run(F&& f) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::forward<F>(f)(), asio::use_future);
  io.run_for(std::chrono::seconds(40));
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "hung";
  return future.get();
}

asio::awaitable<std::string> connect_text(std::string host, int port, std::string token, bool tls,
                                          std::ostream& err) {
  const node::ConnectOptions options{tls, {}, std::chrono::seconds(10)};
  const node::NodeAddress node{host, static_cast<std::uint16_t>(port)};
  auto c = co_await connect::connect_to_node(node, token, options, err);
  if (!c) co_return c.error().full_text();
  co_return "ok " + c->daemon_version.value_or("-");
}

class ConnectToTestNode : public settings::testing::TempConfigHome {
 protected:
  std::string key_file(const char* name) const { return (root() / name).string(); }
};

TEST_F(ConnectToTestNode, FirstContactProvesPinsAndLaterSkipsTheProof) {
  const int port = free_loopback_port();
  const std::string port_text = std::to_string(port);
  std::ostringstream err;
  {
    ChildNode node(
        {"--port", port_text, "--token", "tok", "--tls", "--key-file", key_file("a.key")});
    ASSERT_EQ(node.port(), port);
    // "localhost" is loopback and would not use TLS unless asked: ask.
    EXPECT_EQ(run([&] { return connect_text("localhost", port, "tok", true, err); }),
              "ok 1.15.71-testnode");
    auto known = settings::load_known_nodes(config_folder() / "known_nodes.toml");
    ASSERT_TRUE(known);
    const std::string key = "localhost:" + port_text;
    ASSERT_EQ(known->nodes.count(key), 1u);
    EXPECT_EQ(known->nodes.at(key).identity, node.identity());
    EXPECT_EQ(run([&] { return connect_text("localhost", port, "tok", true, err); }),
              "ok 1.15.71-testnode");
    EXPECT_EQ(run([&] { return connect_text("localhost", port, "wrong", true, err); }),
              "authentication failed: invalid token");
  }
  // The node comes back with another key: a node that proves the token is re-pinned, with a
  // warning; one that cannot is refused before the token leaves.
  ChildNode again(
      {"--port", port_text, "--token", "tok", "--tls", "--key-file", key_file("b.key")});
  ASSERT_EQ(again.port(), port);
  const std::string refused =
      run([&] { return connect_text("localhost", port, "other", true, err); });
  EXPECT_NE(refused.find("could not prove it knows your token. Nothing was sent."),
            std::string::npos)
      << refused;
  EXPECT_EQ(run([&] { return connect_text("localhost", port, "tok", true, err); }),
            "ok 1.15.71-testnode");
  EXPECT_NE(err.str().find("has a new identity"), std::string::npos) << err.str();
  auto known = settings::load_known_nodes(config_folder() / "known_nodes.toml");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->nodes.at("localhost:" + port_text).identity, again.identity());
}

// A node of a cluster proves the cluster's token beside its own: a client holding neither is
// refused before its token leaves, and one holding the cluster's is taken.
TEST_F(ConnectToTestNode, AClusterProofOfAnotherTokenIsRefusedBeforeTheTokenIsSent) {
  ChildNode node({"--port", "0", "--token", "tok", "--cluster-token", "cluster-tok", "--tls",
                  "--key-file", key_file("d.key")});
  ASSERT_NE(node.port(), 0);
  std::ostringstream err;
  const std::string refused =
      run([&] { return connect_text("localhost", node.port(), "other", true, err); });
  EXPECT_NE(refused.find("could not prove it knows your token, so the token was not sent"),
            std::string::npos)
      << refused;
  EXPECT_EQ(run([&] { return connect_text("localhost", node.port(), "cluster-tok", true, err); }),
            "ok 1.15.71-testnode");
}

TEST_F(ConnectToTestNode, ADaemonPinRefusesAnotherKeyBeforeAnythingIsSent) {
  ChildNode node({"--port", "0", "--token", "tok", "--tls", "--key-file", key_file("c.key")});
  ASSERT_NE(node.port(), 0);
  const std::string other(64, 'd');
  ::setenv("KORVEL_DAEMON_SOCKET", ("localhost:" + std::to_string(node.port())).c_str(), 1);
  ::setenv("KORVEL_DAEMON_IDENTITY", other.c_str(), 1);
  std::ostringstream err;
  const std::string text =
      run([&] { return connect_text("localhost", node.port(), "tok", true, err); });
  ::unsetenv("KORVEL_DAEMON_SOCKET");
  ::unsetenv("KORVEL_DAEMON_IDENTITY");
  EXPECT_NE(text.find("not the identity dddd-dddd-dddd-dddd set by the daemon in "
                      "KORVEL_DAEMON_IDENTITY. Nothing was sent."),
            std::string::npos)
      << text;
}

TEST_F(ConnectToTestNode, PlainLoopbackAndTokenChecks) {
  ChildNode node({"--port", "0", "--token", "tok"});
  std::ostringstream err;
  EXPECT_EQ(run([&] { return connect_text("127.0.0.1", node.port(), "tok", false, err); }),
            "ok 1.15.71-testnode");
  EXPECT_EQ(run([&] { return connect_text("127.0.0.1", node.port(), "nope", false, err); }),
            "authentication failed: invalid token");
  EXPECT_EQ(run([&] { return connect_text("127.0.0.1", node.port(), "${TOKEN}", false, err); }),
            "no Korvel token: got the unexpanded placeholder `${TOKEN}`, so KORVEL_TOKEN was not "
            "set in the process that started this one");
  const std::string closed = run([&] { return connect_text("127.0.0.1", 1, "tok", false, err); });
  EXPECT_EQ(closed.rfind("failed to connect to ws://127.0.0.1:1/ws", 0), 0u) << closed;
}

TEST_F(ConnectToTestNode, AnyNodeTriesEachEntryOnce) {
  ChildNode node({"--port", "0", "--token", "tok"});
  std::ostringstream err;
  const std::string good = "127.0.0.1:" + std::to_string(node.port());
  auto text = run([&]() -> asio::awaitable<std::string> {
    std::vector<std::string> nodes{"bad:address:x", "127.0.0.1:1", "127.0.0.1:1", good};
    const node::ConnectOptions options;
    auto c = co_await connect::connect_any_node(std::move(nodes), "tok", options, err);
    if (!c) co_return c.error().full_text();
    co_return "ok " + c->entry;
  });
  EXPECT_EQ(text, "ok " + good);
  auto none = run([&]() -> asio::awaitable<std::string> {
    std::vector<std::string> nodes{"[::1", "127.0.0.1:1"};
    const node::ConnectOptions options;
    auto c = co_await connect::connect_any_node(std::move(nodes), "tok", options, err);
    if (!c) co_return c.error().full_text();
    co_return "ok";
  });
  EXPECT_EQ(none.rfind(
                "failed to connect to any cluster node.\nTried:\n  - [::1: invalid address format\n"
                "  - 127.0.0.1:1: failed to connect to ws://127.0.0.1:1/ws",
                0),
            0u)
      << none;
}

TEST_F(ConnectToTestNode, RepliesNoticesAndFrames) {
  const auto fixture = root() / "fixture.json";
  std::ofstream(fixture) << R"({
    "list_sessions": [
      {"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"slow"}},
      {"binary_output":{"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","seq":7,"data":"hi"}},
      {"chunked":{"type":"session_list","sessions":[]},"piece_size":5}
    ]})";
  ChildNode node({"--port", "0", "--token", "tok", "--fixture", fixture.string()});
  std::ostringstream err;
  auto text = run([&]() -> asio::awaitable<std::string> {
    const node::ConnectOptions options;
    const node::NodeAddress address{"127.0.0.1", static_cast<std::uint16_t>(node.port())};
    auto c = co_await connect::connect_to_node(address, "tok", options, err);
    if (!c) co_return c.error().full_text();
    ClientMessage request;
    request = ClientMessage::ListSessions{};
    if (auto sent = co_await c->send(request); !sent) co_return sent.error().full_text();
    const node::Accepts listed = node::holds<ServerMessage::SessionList>;
    auto reply = co_await node::ask_node(*c, nullptr, listed, &err, std::chrono::seconds(10),
                                         node::NodeErrors::answer);
    if (!reply) co_return reply.error().full_text();
    co_return write_server_message_json(*reply);
  });
  EXPECT_EQ(text, R"({"type":"session_list","sessions":[]})");
  EXPECT_EQ(err.str(), "[warning] slow\n");
}

// The typed ask gives the reply's own message, and fails as the wait it is asked through does:
// a loud wait prints the notices it passes and words the node's error as "error: {message}", a
// quiet one drops them and gives the message alone; a request the node does not know fails
// with "error: {message}" either way.
TEST_F(ConnectToTestNode, TheTypedAskGivesTheReplyOrTheWaitsOwnFailure) {
  const auto fixture = root() / "fixture.json";
  std::ofstream(fixture) << R"({
    "list_sessions": [
      {"type":"client_notice","notice":{"level":"warning","code":"output_lagged","message":"slow"}},
      {"type":"session_list","sessions":[]}
    ],
    "list_agents": [{"type":"error","message":"agents are off"}],
    "delete_project": [{"type":"project_deleted","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}]
  })";
  ChildNode node({"--port", "0", "--token", "tok", "--fixture", fixture.string()});
  struct Case {
    bool loud;
    std::string text;
    std::string notices;
  };
  const Case cases[] = {
      {true,
       "sessions 0; agents: error: agents are off; deleted 67e55044-10b1-426f-9247-bb680e5fe0c8; "
       "teams: error: list_teams is not supported by the test node",
       "[warning] slow\n"},
      {false,
       "sessions 0; agents: agents are off; deleted 67e55044-10b1-426f-9247-bb680e5fe0c8; teams: "
       "error: list_teams is not supported by the test node",
       ""},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    auto text = run([&]() -> asio::awaitable<std::string> {
      const node::ConnectOptions options;
      const node::NodeAddress address{"127.0.0.1", static_cast<std::uint16_t>(node.port())};
      std::ostringstream banner;
      auto connection = co_await connect::connect_to_node(address, "tok", options, banner);
      if (!connection) co_return connection.error().full_text();
      std::ostream* notices = c.loud ? &err : nullptr;
      const std::chrono::milliseconds limit = std::chrono::seconds(10);
      std::string out;
      const ClientMessage::ListSessions sessions{};
      auto listed = co_await node::ask(*connection, sessions, notices, limit);
      out += listed ? "sessions " + std::to_string(listed->sessions.size())
                    : listed.error().full_text();
      const ClientMessage::ListAgents agents{};
      auto refused = co_await node::ask(*connection, agents, notices, limit);
      out += "; agents: " + (refused ? std::string("listed") : refused.error().full_text());
      const ClientMessage::DeleteProject doomed{
          .project_id = *json::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8")};
      auto deleted = co_await node::ask(*connection, doomed, notices, limit);
      out += deleted ? "; deleted " + json::to_string(deleted->project_id)
                     : "; " + deleted.error().full_text();
      const ClientMessage::ListTeams teams{};
      auto unknown = co_await node::ask(*connection, teams, notices, limit);
      out += "; teams: " + (unknown ? std::string("listed") : unknown.error().full_text());
      co_return out;
    });
    EXPECT_EQ(text, c.text) << (c.loud ? "loud" : "quiet");
    EXPECT_EQ(err.str(), c.notices) << (c.loud ? "loud" : "quiet");
  }
}

// A connection to the stand-in node with the token "tok", its banner dropped.
asio::awaitable<Result<node::NodeConnection>> connected(const ChildNode& node) {
  const node::ConnectOptions options;
  const node::NodeAddress address{"127.0.0.1", static_cast<std::uint16_t>(node.port())};
  std::ostringstream banner;
  co_return co_await connect::connect_to_node(address, "tok", options, banner);
}

// A request paired by id is asked with a fresh id and takes only what carries it: another
// request's reply or refusal is passed over; its own refusal comes back as the answer's error.
TEST_F(ConnectToTestNode, TheTypedAskByIdTakesOnlyItsOwnReplyOrRefusal) {
  const auto fixture = root() / "fixture.json";
  std::ofstream(fixture) << R"({"git_list_repos": {"sequence": [
    [{"type":"git_repos_result","request_id":"other","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","repos":["theirs"]},
     {"type":"git_history_error","request_id":"other","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","message":"not yours"},
     {"type":"git_repos_result","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","repos":["ours"]}],
    [{"type":"git_history_error","project_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","message":"no such project"}]
  ]}})";
  ChildNode node({"--port", "0", "--token", "tok", "--fixture", fixture.string()});
  auto text = run([&]() -> asio::awaitable<std::string> {
    auto connection = co_await connected(node);
    if (!connection) co_return connection.error().full_text();
    const std::chrono::milliseconds limit = std::chrono::seconds(10);
    std::string out;
    for (int call = 0; call < 2; ++call) {
      ClientMessage::GitListRepos request{
          .project_id = *json::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8")};
      auto answer = co_await node::ask(*connection, request, nullptr, limit);
      if (!answer) co_return answer.error().full_text();
      out += request.request_id.empty() ? "no id; " : "";
      if (*answer) {
        out += (*answer)->request_id == request.request_id ? "own " : "another's ";
        for (const std::string& repo : (*answer)->repos) out += repo + "; ";
      } else {
        out += "refused: " + answer->error().message;
      }
    }
    co_return out;
  });
  EXPECT_EQ(text, "own ours; refused: no such project");
}

}  // namespace
}  // namespace korvel::testing
