#include "testnode/node.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result_try.h"
#include "identity/client_auth.h"
#include "net/dial.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "testnode/options.h"
#include "tests/net/support.h"
#include "tests/testnode/node_client.h"

namespace korvel::testnode {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace test_client;
using proto::ClientMessage;
using proto::ServerMessage;

// ---- Handshakes ----

TEST(TestNode, AuthAcceptsTheNodeClusterAndSessionTokensOnly) {
  struct Case {
    std::string_view token;
    bool success;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {kToken, true},
      {kSessionToken, true},
      {kClusterToken, true},
      {"node-token ", false},
      {"ksc1.another-session", false},
      {"", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    asio::io_context io;
    NodeConfig config = config_with();
    config.cluster_token = std::string(kClusterToken);
    config.node_name = "bench-7";
    auto node = TestNode::start(io.get_executor(), std::move(config));
    ASSERT_TRUE(node.ok()) << node.error().full_text();

    struct Replies {
      ServerMessage before, auth, after;
    };
    auto replies = run(io, [&]() -> asio::awaitable<Result<Replies>> {
      const ClientMessage auth_request = auth(c.token);
      const ClientMessage keepalive{ClientMessage::Keepalive{}};
      CO_TRY(client, dial(node->port()));
      CO_TRY(before, client->ask_text(R"({"type":"list_sessions"})"));
      CO_TRY(result, client->ask(auth_request));
      CO_TRY(after, client->ask(keepalive));
      co_return Replies{*before, *result, *after};
    }());
    ASSERT_TRUE(replies.has_value());
    ASSERT_TRUE(replies->ok()) << replies->error().full_text();

    EXPECT_EQ((*replies)->before, ServerMessage{ServerMessage::Error{"not authenticated"}});
    ServerMessage::AuthResult expected{};
    expected.success = c.success;
    if (c.success) {
      expected.daemon_version = "1.15.71-testnode";
      expected.platform = "windows";
      expected.node_name = "bench-7";
    } else {
      expected.message = "invalid token";
    }
    EXPECT_EQ((*replies)->auth, ServerMessage{expected});
    EXPECT_EQ((*replies)->after, c.success
                                     ? ServerMessage{ServerMessage::KeepaliveAck{}}
                                     : ServerMessage{ServerMessage::Error{"not authenticated"}});
  }
}

struct ProofOutcome {
  std::optional<identity::NodeKey> presented;
  identity::NodeKey nonce;
  ServerMessage::IdentityProof proof;
  // What the node reports about itself once authenticated.
  ServerMessage::ClusterConfig config;
};

asio::awaitable<Result<ProofOutcome>> ask_for_proof(std::uint16_t port, bool tls,
                                                    std::optional<identity::NodeKey> pin) {
  CO_TRY(client, dial(port, tls, pin));
  KORVEL_CO_ASSIGN_OR_RETURN(auto nonce, client_auth::random_nonce());
  const ClientMessage request{ClientMessage::ProveIdentity{identity::encode_identity_hex(nonce)}};
  CO_TRY(reply, client->ask(request));
  const auto* proof = reply->get_if<ServerMessage::IdentityProof>();
  if (proof == nullptr) co_return make_error("no identity_proof");
  const ClientMessage auth_request = auth(kToken);
  const ClientMessage config_request{ClientMessage::GetClusterConfig{}};
  CO_TRY(authenticated, client->ask(auth_request));
  CO_TRY(config_reply, client->ask(config_request));
  const auto* config = config_reply->get_if<ServerMessage::ClusterConfig>();
  if (config == nullptr) co_return make_error("no cluster_config");
  co_return ProofOutcome{client->presented, nonce, *proof, *config};
}

TEST(TestNode, PlainNodeProvesBothTokensOverTheZeroKey) {
  asio::io_context io;
  NodeConfig config = config_with();
  config.cluster_token = std::string(kClusterToken);
  auto node = TestNode::start(io.get_executor(), std::move(config));
  ASSERT_TRUE(node.ok()) << node.error().full_text();
  EXPECT_FALSE(node->identity().has_value());

  auto outcome = run(io, ask_for_proof(node->port(), false, std::nullopt));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->ok()) << outcome->error().full_text();
  const ProofOutcome& o = **outcome;
  const identity::NodeKey no_key{};
  EXPECT_EQ(o.proof.node_id, node->node_id());
  EXPECT_TRUE(json::parse_uuid(o.proof.node_id).ok()) << o.proof.node_id;
  EXPECT_EQ(o.proof.node_proof, client_auth::compute_identity_proof(kToken, no_key, o.nonce));
  EXPECT_EQ(o.proof.cluster_proof,
            client_auth::compute_identity_proof(kClusterToken, no_key, o.nonce));
  // The node's configuration names the same node and key, and keeps the cluster token to itself.
  ServerMessage::ClusterConfig expected{};
  expected.node_id = node->node_id();
  expected.peer_port = static_cast<std::uint16_t>(node->port() + 1);
  expected.pairing.state = proto::PairingState::None;
  expected.identity = identity::encode_identity_hex(no_key);
  EXPECT_EQ(o.config, expected);
}

TEST(TestNode, TlsNodeServesItsKeyFileAndBindsTheProofToIt) {
  net::testing::TempDir dir;
  const auto key_path = dir.path() / "node.pem";
  auto key = load_or_create_key(key_path);
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  auto tls = net::RpkServerConfig::create(*key);
  ASSERT_TRUE(tls.ok()) << tls.error().full_text();

  asio::io_context io;
  NodeConfig config = config_with();
  config.tls = *tls;
  auto node = TestNode::start(io.get_executor(), std::move(config));
  ASSERT_TRUE(node.ok()) << node.error().full_text();
  EXPECT_EQ(node->identity(), key->public_key());

  auto pinned = run(io, ask_for_proof(node->port(), true, key->public_key()));
  ASSERT_TRUE(pinned.has_value());
  ASSERT_TRUE(pinned->ok()) << pinned->error().full_text();
  const ProofOutcome& o = **pinned;
  EXPECT_EQ(o.presented, key->public_key());
  EXPECT_EQ(o.proof.node_proof,
            client_auth::compute_identity_proof(kToken, key->public_key(), o.nonce));
  EXPECT_FALSE(o.proof.cluster_proof.has_value());
  EXPECT_EQ(o.config.identity, identity::encode_identity_hex(key->public_key()));
  EXPECT_EQ(o.config.node_id, node->node_id());

  // Another pin is refused inside the handshake: the node really serves the file's key.
  identity::NodeKey other = key->public_key();
  other[0] ^= 1;
  io.restart();
  auto refused = run(io, [&]() -> asio::awaitable<Result<net::DialError::Kind>> {
    net::DialTarget target{"127.0.0.1", node->port(), true, other, std::chrono::seconds(10)};
    auto dialed = co_await net::dial_node_websocket(std::move(target));
    if (dialed) co_return make_error("the dial succeeded");
    co_return dialed.error().kind;
  }());
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->ok()) << refused->error().full_text();
  EXPECT_EQ(**refused, net::DialError::Kind::identity_mismatch);
}

// ---- Scripted replies ----

constexpr std::string_view kSessionId = "6f1c2b7e-5d4a-4c3b-9a8f-0e1d2c3b4a59";

TEST(TestNode, ScriptedRepliesEchoTheRequestId) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with(R"({
    "list_sessions": [
      {"type": "client_notice",
       "notice": {"level": "warning", "code": "output_lagged", "message": "slow"}},
      {"type": "session_list", "request_id": null, "sessions": []},
      {"type": "error", "message": "own id", "request_id": 5}
    ]
  })"));
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  auto texts = run(io, [&]() -> asio::awaitable<Result<std::vector<std::string>>> {
    CO_TRY(client, dial_and_auth(node->port()));
    std::vector<std::string> texts;
    const std::array<std::string_view, 2> requests = {
        R"({"type":"list_sessions","request_id":"r-1"})", R"({"type":"list_sessions"})"};
    for (std::string_view request : requests) {
      KORVEL_CO_TRY(co_await client->send_text(request));
      for (int i = 0; i < 3; ++i) {
        CO_TRY(text, client->next_text());
        texts.push_back(*text);
      }
    }
    co_return texts;
  }());
  ASSERT_TRUE(texts.has_value());
  ASSERT_TRUE(texts->ok()) << texts->error().full_text();
  const std::vector<std::string> expected = {
      R"({"type": "client_notice",
       "notice": {"level": "warning", "code": "output_lagged", "message": "slow"},"request_id":"r-1"})",
      R"({"type": "session_list", "request_id": "r-1", "sessions": []})",
      R"({"type": "error", "message": "own id", "request_id": 5})",
      R"({"type": "client_notice",
       "notice": {"level": "warning", "code": "output_lagged", "message": "slow"}})",
      R"({"type": "session_list", "request_id": null, "sessions": []})",
      R"({"type": "error", "message": "own id", "request_id": 5})",
  };
  EXPECT_EQ(**texts, expected);
}

TEST(TestNode, TakesARequestAsLongAsAClientMaySend) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with(R"({
    "list_sessions": [{"type": "session_list", "sessions": []}]
  })"));
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  // Past the WebSocket library's own default of 16 MiB, within the client's 64 MiB.
  const std::string request =
      R"({"type":"list_sessions","request_id":"long","pad":")" + std::string(40 << 20, 'x') + "\"}";
  auto text = run(io, [&]() -> asio::awaitable<Result<std::string>> {
    CO_TRY(client, dial_and_auth(node->port()));
    KORVEL_CO_TRY(co_await client->send_text(request));
    CO_TRY(reply, client->next_text());
    co_return *reply;
  }());
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(text->ok()) << text->error().full_text();
  EXPECT_EQ(**text, R"({"type": "session_list", "sessions": [],"request_id":"long"})");
}

TEST(TestNode, DirectivesSendFramesRawTextAndClose) {
  const std::string long_message =
      R"({"type":"error","message":")" + std::string(40, 'x') + "\u00e9\"}";
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with(R"({
    "get_team": [
      {"binary_output": {"session_id": ")" + std::string(kSessionId) +
                                                             R"(", "seq": 7,
                         "data": "out\u00e9"}},
      {"chunked": )" + long_message + R"(, "piece_size": 5},
      {"sleep_ms": 1},
      {"raw_text": "{not json"},
      {"close": true},
      {"raw_text": "never sent"}
    ]
  })"));
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    frames::OutputFrame output;
    std::string rebuilt;
    int chunk_frames;
    std::string raw;
    net::WsError::Kind end;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    CO_TRY(client, dial_and_auth(node->port()));
    if (auto sent = co_await client->send_text(R"({"type":"get_team"})"); !sent) {
      co_return sent.error();
    }
    CO_TRY(output, client->next_output());
    CO_TRY(rebuilt, client->next_text());
    const int chunk_frames = client->chunk_frames;
    CO_TRY(raw, client->next_text());
    auto end = co_await client->next();
    if (end) co_return make_error("a message came after close: " + end->data);
    co_return Seen{*output, *rebuilt, chunk_frames, *raw, end.error().kind};
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;
  EXPECT_EQ(json::to_string(json::Uuid{s.output.session_id}), kSessionId);
  EXPECT_EQ(s.output.seq, 7u);
  EXPECT_EQ(std::string(s.output.payload.begin(), s.output.payload.end()), "out\xc3\xa9");
  EXPECT_EQ(s.rebuilt, long_message);
  // Chunks of 5 bytes; the last one is what hands the text on, so it is not counted.
  EXPECT_EQ(s.chunk_frames + 1, static_cast<int>((long_message.size() + 4) / 5));
  EXPECT_EQ(s.raw, "{not json");
  EXPECT_EQ(s.end, net::WsError::Kind::closed);
}

// ---- Robustness ----

TEST(TestNode, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  auto replies = run(io, [&]() -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    CO_TRY(client, dial_and_auth(node->port()));
    std::vector<ServerMessage> replies;
    const std::array<std::string_view, 4> requests = {
        R"({"type":)", R"(["auth"])", R"({"type":"attach"})", R"({"type":"keepalive"})"};
    for (std::string_view request : requests) {
      CO_TRY(reply, client->ask_text(request));
      replies.push_back(*reply);
    }
    co_return replies;
  }());
  ASSERT_TRUE(replies.has_value());
  ASSERT_TRUE(replies->ok()) << replies->error().full_text();
  ASSERT_EQ((*replies)->size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const auto* error = (**replies)[i].get_if<ServerMessage::Error>();
    ASSERT_NE(error, nullptr) << i;
    EXPECT_TRUE(error->message.starts_with("invalid request: ")) << error->message;
  }
  EXPECT_EQ((**replies)[3], ServerMessage{ServerMessage::KeepaliveAck{}});
}

TEST(TestNode, StopEndsEveryConnection) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  auto end = run(io, [&]() -> asio::awaitable<Result<net::WsError::Kind>> {
    CO_TRY(client, dial_and_auth(node->port()));
    node->stop();
    auto message = co_await client->next();
    if (message) co_return make_error("a message came: " + message->data);
    co_return message.error().kind;
  }());
  ASSERT_TRUE(end.has_value());
  ASSERT_TRUE(end->ok()) << end->error().full_text();
  EXPECT_EQ(**end, net::WsError::Kind::closed);
}

}  // namespace
}  // namespace korvel::testnode
