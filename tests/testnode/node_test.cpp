#include "testnode/node.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "net/dial.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "testnode/options.h"
#include "tests/net/support.h"
#include "util/client_auth.h"
#include "util/frames.h"

namespace korvel::testnode {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using proto::ClientMessage;
using proto::ServerMessage;

constexpr std::string_view kToken = "node-token";
constexpr std::string_view kSessionToken = "ksc1.session-credential";
constexpr std::string_view kClusterToken = "cluster-token";

// ---- The client side of the tests ----

// One connection to the node, reading as clients do: chunked messages come out rebuilt.
struct Client {
  net::WebSocket ws;
  std::optional<identity::NodeKey> presented;
  frames::ChunkedMessageReader reader;
  int chunk_frames = 0;

  // Callers pass only named values or literals into these: GCC 12 destroys aggregate
  // temporaries twice when they appear in a co_await expression.
  asio::awaitable<Status<>> send_text(std::string_view text) {
    auto sent = co_await ws.send_text(text);
    if (!sent) co_return make_error("send: " + sent.error().message);
    co_return Unit{};
  }
  asio::awaitable<Status<>> send(const ClientMessage& message) {
    const std::string text = write_client_message_json(message);
    co_return co_await send_text(text);
  }
  asio::awaitable<Status<>> send_binary(const frames::Bytes& bytes) {
    auto sent = co_await ws.send_binary(bytes);
    if (!sent) co_return make_error("send: " + sent.error().message);
    co_return Unit{};
  }

  // The next text message or binary frame, after the reading stage.
  asio::awaitable<Result<net::WsMessage, net::WsError>> next() {
    for (;;) {
      auto message = co_await ws.receive();
      if (!message || message->type == net::MessageType::text) co_return message;
      const frames::ReadStep step = reader.take_binary(frames::bytes_of(message->data));
      if (const auto* text = std::get_if<frames::step::Text>(&step)) {
        co_return net::WsMessage{net::MessageType::text, std::string(text->text())};
      }
      if (std::holds_alternative<frames::step::PassOn>(step)) co_return message;
      ++chunk_frames;
    }
  }

  asio::awaitable<Result<std::string>> next_text() {
    auto message = co_await next();
    if (!message) co_return make_error("receive: " + message.error().message);
    if (message->type != net::MessageType::text) co_return make_error("a binary frame came");
    co_return std::move(message->data);
  }

  asio::awaitable<Result<ServerMessage>> next_message() {
    auto text = co_await next_text();
    if (!text) co_return std::move(text).error();
    auto message = read_server_message(*text);
    if (!message) co_return make_error("not a node message: " + *text);
    co_return std::move(*message);
  }

  asio::awaitable<Result<frames::OutputFrame>> next_output() {
    auto message = co_await next();
    if (!message) co_return make_error("receive: " + message.error().message);
    if (message->type != net::MessageType::binary) {
      co_return make_error("a text came: " + message->data);
    }
    auto frame = frames::decode_binary_frame(frames::bytes_of(message->data));
    if (!frame || !std::holds_alternative<frames::OutputFrame>(*frame)) {
      co_return make_error("not an output frame");
    }
    co_return std::get<frames::OutputFrame>(std::move(*frame));
  }

  // Sends a request and gives the next message.
  asio::awaitable<Result<ServerMessage>> ask(const ClientMessage& request) {
    if (auto sent = co_await send(request); !sent) co_return std::move(sent).error();
    co_return co_await next_message();
  }
  asio::awaitable<Result<ServerMessage>> ask_text(std::string_view request) {
    if (auto sent = co_await send_text(request); !sent) {
      co_return std::move(sent).error();
    }
    co_return co_await next_message();
  }
};

asio::awaitable<Result<Client>> dial(std::uint16_t port, bool tls = false,
                                     std::optional<identity::NodeKey> pin = std::nullopt) {
  net::DialTarget target{"127.0.0.1", port, tls, pin, std::chrono::seconds(10)};
  auto dialed = co_await net::dial_node_websocket(std::move(target));
  if (!dialed) co_return make_error(dialed.error().full_text());
  co_return Client{std::move(dialed->socket), dialed->presented_key, {}, 0};
}

ClientMessage auth(std::string_view token) {
  return ClientMessage{ClientMessage::Auth{std::string(token), std::nullopt, false, std::nullopt}};
}

asio::awaitable<Result<Client>> dial_and_auth(std::uint16_t port) {
  auto client = co_await dial(port);
  if (!client) co_return client;
  const ClientMessage request = auth(kToken);
  auto reply = co_await client->ask(request);
  if (!reply) co_return std::move(reply).error();
  const auto* result = reply->get_if<ServerMessage::AuthResult>();
  if (result == nullptr || !result->success) co_return make_error("auth was refused");
  co_return client;
}

// Runs one client coroutine against a node on `io`, for at most 20 seconds; empty when it did
// not finish.
template <class T>
std::optional<T> run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io,
      [&out, &io, task = std::move(task)]() mutable -> asio::awaitable<void> {
        out.emplace(co_await std::move(task));
        io.stop();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(20s);
  return out;
}

NodeConfig config_with(std::string_view fixture_text = "{}") {
  NodeConfig config;
  config.token = kToken;
  config.session_token = std::string(kSessionToken);
  auto fixture = Fixture::parse(fixture_text);
  EXPECT_TRUE(fixture.ok()) << fixture.error().full_text();
  if (fixture) config.fixture = std::move(*fixture);
  return config;
}

#define CO_TRY(var, expr)     \
  auto var = co_await (expr); \
  if (!var) co_return make_error(#expr ": " + var.error().full_text());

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
  auto nonce = client_auth::random_nonce();
  if (!nonce) co_return std::move(nonce).error();
  const ClientMessage request{ClientMessage::ProveIdentity{identity::encode_identity_hex(*nonce)}};
  CO_TRY(reply, client->ask(request));
  const auto* proof = reply->get_if<ServerMessage::IdentityProof>();
  if (proof == nullptr) co_return make_error("no identity_proof");
  const ClientMessage auth_request = auth(kToken);
  const ClientMessage config_request{ClientMessage::GetClusterConfig{}};
  CO_TRY(authenticated, client->ask(auth_request));
  CO_TRY(config_reply, client->ask(config_request));
  const auto* config = config_reply->get_if<ServerMessage::ClusterConfig>();
  if (config == nullptr) co_return make_error("no cluster_config");
  co_return ProofOutcome{client->presented, *nonce, *proof, *config};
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
      if (auto sent = co_await client->send_text(request); !sent) co_return sent.error();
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

// ---- The live model ----

template <class V>
Result<V> as(const Result<ServerMessage>& message) {
  if (!message) return message.error();
  if (const auto* v = message->get_if<V>()) return *v;
  return make_error("another message came: " + write_server_message_json(*message));
}

std::string text_of(const frames::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A terminal opened over the wire is a session like the others: listed, attachable, and its
// input comes back as its output.
TEST(TestNode, OpensATerminalOverTheWire) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    proto::SessionInfo opened;
    std::vector<proto::SessionInfo> listed;
    frames::OutputFrame echo;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(client, dial_and_auth(node->port()));
    ClientMessage::OpenTerminal open{};
    open.working_dir = "C:\\work";
    open.command = "pwsh";
    const ClientMessage open_request{open};
    auto opened = as<ServerMessage::TerminalOpened>(co_await client->ask(open_request));
    if (!opened) co_return opened.error();
    s.opened = opened->session;
    const ClientMessage attach{ClientMessage::Attach{s.opened.id}};
    auto attached = as<ServerMessage::Attached>(co_await client->ask(attach));
    if (!attached) co_return attached.error();
    const ClientMessage input{ClientMessage::SendPtyInput{s.opened.id, {'d', 'i', 'r', '\r'}, {}}};
    if (auto sent = co_await client->send(input); !sent) co_return sent.error();
    CO_TRY(echo, client->next_output());
    s.echo = *echo;
    const ClientMessage list{ClientMessage::ListSessions{}};
    auto listed = as<ServerMessage::SessionList>(co_await client->ask(list));
    if (!listed) co_return listed.error();
    s.listed = listed->sessions;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;
  EXPECT_EQ(s.opened.mode, proto::SessionMode::Pty);
  EXPECT_EQ(s.opened.working_dir, "C:\\work");
  EXPECT_EQ(s.opened.command, "pwsh");
  EXPECT_EQ(s.echo.session_id, s.opened.id.bytes);
  EXPECT_EQ(text_of(s.echo.payload), "dir\r");
  ASSERT_EQ(s.listed.size(), 1u);
  EXPECT_EQ(s.listed[0].id, s.opened.id);
  EXPECT_EQ(s.listed[0].attached_clients, 1u);
}

TEST(TestNode, SessionsLiveInMemoryAndEchoInputToAttachedClients) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    proto::SessionInfo created;
    std::vector<proto::SessionInfo> listed;
    frames::OutputFrame early_echo, a_scrollback, b_scrollback, a_echo, b_echo, a_frame_echo;
    ServerMessage early_done;
    ServerMessage::SessionTagsUpdated tagged;
    proto::SessionInfo renamed;
    std::vector<proto::SessionInfo> listed_attached;
    ServerMessage detached, killed, killed_again, unsupported;
    std::vector<proto::SessionInfo> listed_after_kill;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(a, dial_and_auth(node->port()));
    CO_TRY(b, dial_and_auth(node->port()));

    ClientMessage::NewSession create{};
    create.working_dir = "C:\\work";
    create.mode = proto::SessionMode::Pty;
    create.name = "first";
    create.provider = proto::AgentProvider::Codex;
    create.tags = {"t1"};
    const ClientMessage create_request{create};
    auto created = as<ServerMessage::SessionCreated>(co_await a->ask(create_request));
    if (!created) co_return created.error();
    s.created = created->session;
    const json::Uuid id = s.created.id;

    // Chunked requests are rebuilt by the node like any client's.
    const std::string list = R"({"type":"list_sessions"})";
    const std::vector<frames::Bytes> chunks =
        frames::split_into_chunk_frames(9, frames::bytes_of(list), 4);
    for (const auto& frame : chunks) {
      if (auto sent = co_await a->send_binary(frame); !sent) co_return sent.error();
    }
    auto listed = as<ServerMessage::SessionList>(co_await a->next_message());
    if (!listed) co_return listed.error();
    s.listed = listed->sessions;

    // A prompt before anyone attaches is a turn whose output only its sender sees, and is kept
    // for later.
    const ClientMessage early{ClientMessage::SendInput{id, "early;", {}}};
    if (auto sent = co_await a->send(early); !sent) {
      co_return sent.error();
    }
    CO_TRY(early_echo, a->next_output());
    s.early_echo = *early_echo;
    CO_TRY(early_done, a->next_message());
    s.early_done = *early_done;
    const std::array<Client*, 2> clients = {&*a, &*b};
    const ClientMessage attach{ClientMessage::Attach{id}};
    for (Client* client : clients) {
      auto attached = as<ServerMessage::Attached>(co_await client->ask(attach));
      if (!attached) co_return attached.error();
      CO_TRY(scrollback, client->next_output());
      (client == &*a ? s.a_scrollback : s.b_scrollback) = *scrollback;
    }

    const std::vector<std::uint8_t> pty_input = {'h', 'i', 0xff};
    const ClientMessage pty_request{ClientMessage::SendPtyInput{id, pty_input, {}}};
    if (auto sent = co_await b->send(pty_request); !sent) {
      co_return sent.error();
    }
    CO_TRY(a_echo, a->next_output());
    CO_TRY(b_echo, b->next_output());
    s.a_echo = *a_echo;
    s.b_echo = *b_echo;

    const frames::Bytes input_frame = frames::build_input_frame(id.bytes, frames::bytes_of("\r"));
    if (auto sent = co_await b->send_binary(input_frame); !sent) {
      co_return sent.error();
    }
    CO_TRY(a_frame_echo, a->next_output());
    s.a_frame_echo = *a_frame_echo;

    const ClientMessage tag{ClientMessage::TagSession{id, {"x", "y"}}};
    auto tagged = as<ServerMessage::SessionTagsUpdated>(co_await a->ask(tag));
    if (!tagged) co_return tagged.error();
    s.tagged = *tagged;
    const ClientMessage rename{ClientMessage::RenameSession{id, "second"}};
    auto renamed = as<ServerMessage::SessionUpdated>(co_await a->ask(rename));
    if (!renamed) co_return renamed.error();
    s.renamed = renamed->session;
    auto listed_attached =
        as<ServerMessage::SessionList>(co_await a->ask_text(R"({"type":"list_sessions"})"));
    if (!listed_attached) co_return listed_attached.error();
    s.listed_attached = listed_attached->sessions;

    const ClientMessage detach{ClientMessage::Detach{id}};
    const ClientMessage kill{ClientMessage::KillSession{id}};
    CO_TRY(detached, a->ask(detach));
    s.detached = *detached;
    CO_TRY(killed, a->ask(kill));
    s.killed = *killed;
    CO_TRY(killed_again, a->ask(kill));
    s.killed_again = *killed_again;
    auto after =
        as<ServerMessage::SessionList>(co_await a->ask_text(R"({"type":"list_sessions"})"));
    if (!after) co_return after.error();
    s.listed_after_kill = after->sessions;
    CO_TRY(unsupported, a->ask_text(R"({"type":"list_teams","request_id":"q"})"));
    s.unsupported = *unsupported;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;

  EXPECT_EQ(s.created.name, "first");
  EXPECT_EQ(s.created.working_dir, "C:\\work");
  EXPECT_EQ(s.created.mode, proto::SessionMode::Pty);
  EXPECT_EQ(s.created.provider, proto::AgentProvider::Codex);
  EXPECT_EQ(s.created.tags, std::vector<std::string>{"t1"});
  EXPECT_EQ(s.created.kind, (proto::TerminalKind{proto::TerminalKind::Shell{"cmd.exe", {}}}));
  EXPECT_EQ(s.created.attached_clients, 0u);
  EXPECT_EQ(s.listed, std::vector<proto::SessionInfo>{s.created});

  const json::Uuid id = s.created.id;
  EXPECT_EQ(s.early_echo.seq, 1u);
  EXPECT_EQ(text_of(s.early_echo.payload), "early;");
  EXPECT_EQ(s.early_done, (ServerMessage{ServerMessage::SessionCompleted{id, 0}}));
  for (const frames::OutputFrame* scrollback : {&s.a_scrollback, &s.b_scrollback}) {
    EXPECT_EQ(scrollback->session_id, id.bytes);
    EXPECT_EQ(scrollback->seq, 1u);
    EXPECT_EQ(text_of(scrollback->payload), "early;");
  }
  for (const frames::OutputFrame* echo : {&s.a_echo, &s.b_echo}) {
    EXPECT_EQ(echo->session_id, id.bytes);
    EXPECT_EQ(echo->seq, 2u);
    EXPECT_EQ(text_of(echo->payload), "hi\xff");
  }
  EXPECT_EQ(s.a_frame_echo.seq, 3u);
  EXPECT_EQ(text_of(s.a_frame_echo.payload), "\r");

  EXPECT_EQ(s.tagged, (ServerMessage::SessionTagsUpdated{id, {"x", "y"}}));
  EXPECT_EQ(s.renamed.name, "second");
  EXPECT_EQ(s.renamed.tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(s.listed_attached.size(), 1u);
  EXPECT_EQ(s.listed_attached[0].attached_clients, 2u);
  EXPECT_EQ(s.detached, ServerMessage{ServerMessage::Detached{id}});
  EXPECT_EQ(s.killed, ServerMessage{ServerMessage::SessionKilled{id}});
  EXPECT_EQ(s.killed_again,
            ServerMessage{ServerMessage::Error{"session " + json::to_string(id) + " not found"}});
  EXPECT_TRUE(s.listed_after_kill.empty());
  EXPECT_EQ(s.unsupported, (ServerMessage{ServerMessage::UnsupportedRequest{
                               "list_teams", "list_teams is not supported by the test node"}}));
}

TEST(TestNode, PromptsAndKillsReachTheSenderAndTheWatchers) {
  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), config_with());
  ASSERT_TRUE(node.ok()) << node.error().full_text();

  struct Seen {
    json::Uuid id;
    frames::OutputFrame sender_output, watcher_output;
    ServerMessage sender_done, watcher_next, killed, watcher_end;
  };
  auto seen = run(io, [&]() -> asio::awaitable<Result<Seen>> {
    Seen s;
    CO_TRY(sender, dial_and_auth(node->port()));
    CO_TRY(watcher, dial_and_auth(node->port()));
    ClientMessage::NewSession create{};
    create.working_dir = "/work";
    const ClientMessage create_request{create};
    auto created = as<ServerMessage::SessionCreated>(co_await sender->ask(create_request));
    if (!created) co_return created.error();
    s.id = created->session.id;
    const ClientMessage attach{ClientMessage::Attach{s.id}};
    CO_TRY(attached, watcher->ask(attach));

    const ClientMessage prompt{ClientMessage::SendInput{s.id, "hi", {}}};
    if (auto sent = co_await sender->send(prompt); !sent) co_return sent.error();
    CO_TRY(sender_output, sender->next_output());
    CO_TRY(sender_done, sender->next_message());
    CO_TRY(watcher_output, watcher->next_output());
    s.sender_output = *sender_output;
    s.sender_done = *sender_done;
    s.watcher_output = *watcher_output;
    // The turn's end is the sender's alone: the watcher's next message is the keep-alive answer.
    const ClientMessage keepalive{ClientMessage::Keepalive{}};
    CO_TRY(watcher_next, watcher->ask(keepalive));
    s.watcher_next = *watcher_next;

    const ClientMessage kill{ClientMessage::KillSession{s.id}};
    CO_TRY(killed, sender->ask(kill));
    CO_TRY(watcher_end, watcher->next_message());
    s.killed = *killed;
    s.watcher_end = *watcher_end;
    co_return s;
  }());
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  const Seen& s = **seen;
  for (const frames::OutputFrame* output : {&s.sender_output, &s.watcher_output}) {
    EXPECT_EQ(output->seq, 1u);
    EXPECT_EQ(text_of(output->payload), "hi");
  }
  EXPECT_EQ(s.sender_done, (ServerMessage{ServerMessage::SessionCompleted{s.id, 0}}));
  EXPECT_EQ(s.watcher_next, ServerMessage{ServerMessage::KeepaliveAck{}});
  EXPECT_EQ(s.killed, ServerMessage{ServerMessage::SessionKilled{s.id}});
  EXPECT_EQ(s.watcher_end, (ServerMessage{ServerMessage::SessionCompleted{s.id, std::nullopt}}));
}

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
