#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/result/result_try.h"
#include "net/accept.h"
#include "net/detail/message_room.h"
#include "net/dial.h"
#include "net/tls.h"
#include "tests/net/support.h"

namespace korvel::net {
namespace {

using namespace testing;

TEST(WebSocketAddress, LoopbackDecidesTls) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"localhost", true},
      {"LocalHost", true},
      {"::1", true},
      {"[::1]", true},
      {" 127.9.8.7 ", true},
      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"::2", false},
      {"node-a.example", false},
      {"localhost.example", false},
      {"", false},
      {"::ffff:10.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(should_use_tls(c.host, false), !c.loopback);
    EXPECT_TRUE(should_use_tls(c.host, true));
  }
}

TEST(WebSocketAddress, WebSocketUrl) {
  struct Case {
    std::string_view host;
    std::uint16_t port;
    bool tls;
    std::string_view url;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 9178, false, "ws://127.0.0.1:9178/ws"},
      {"::1", 9178, false, "ws://[::1]:9178/ws"},
      {"[::1]", 9178, false, "ws://[::1]:9178/ws"},
      {"  node-a.example ", 443, true, "wss://node-a.example:443/ws"},
      {"fd00::1", 1, true, "wss://[fd00::1]:1/ws"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_websocket_url(c.host, c.port, c.tls), c.url);
  }
}

struct EchoOutcome {
  std::size_t echoed = 0;
  WsError::Kind end = WsError::Kind::failed;
};

// The node side of an echo test: every message goes back as it came, until the peer closes.
asio::awaitable<Result<EchoOutcome>> echo_server(tcp::acceptor& acceptor,
                                                 std::shared_ptr<const RpkServerConfig> tls) {
  auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
  if (ec) co_return make_error(ec.message());
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto ws, co_await accept_node_websocket(std::move(socket), std::move(tls), 10s));
  EchoOutcome outcome;
  for (;;) {
    auto message = co_await ws.receive();
    if (!message) {
      outcome.end = message.error().kind;
      co_return outcome;
    }
    auto sent = message->type == MessageType::text
                    ? co_await ws.send_text(message->data)
                    : co_await ws.send_binary(
                          std::span(reinterpret_cast<const std::uint8_t*>(message->data.data()),
                                    message->data.size()));
    if (!sent) co_return make_error(sent.error().message);
    ++outcome.echoed;
  }
}

struct ClientOutcome {
  bool tls = false;
  std::vector<WsMessage> replies;
};

asio::awaitable<Result<ClientOutcome>> echo_client(DialTarget target,
                                                   std::vector<WsMessage> messages) {
  auto dialed = co_await dial_node_websocket(std::move(target));
  if (!dialed) co_return make_error(dialed.error().full_text());
  WebSocket& ws = dialed->socket;
  ClientOutcome outcome{ws.uses_tls(), {}};
  for (const auto& message : messages) {
    auto sent =
        message.type == MessageType::text
            ? co_await ws.send_text(message.data)
            : co_await ws.send_binary(std::span(
                  reinterpret_cast<const std::uint8_t*>(message.data.data()), message.data.size()));
    if (!sent) co_return make_error(sent.error().message);
    auto reply = co_await ws.receive();
    if (!reply) co_return make_error(reply.error().message);
    outcome.replies.push_back(std::move(*reply));
  }
  co_await ws.close();
  co_return outcome;
}

TEST(WebSocketEcho, TextAndBinaryOverPlainAndTls) {
  auto node_key = Ed25519KeyPair::generate();
  ASSERT_TRUE(node_key.ok());
  auto tls_config = RpkServerConfig::create(*node_key);
  ASSERT_TRUE(tls_config.ok());

  std::string large(300'000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const std::vector<WsMessage> messages = {
      {MessageType::text, "hello"},
      {MessageType::binary, std::string("\x00\x01\x02\xff", 4)},
      {MessageType::text, large},  // many TLS records and socket reads
      {MessageType::binary, ""},
  };

  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    asio::io_context io;
    LoopbackListener listener(io);
    std::optional<Result<EchoOutcome>> server;
    std::optional<Result<ClientOutcome>> client;
    spawn_into(io, server, echo_server(listener.acceptor, tls ? *tls_config : nullptr));
    DialTarget target{"127.0.0.1", listener.port, tls, std::nullopt, 10s};
    if (tls) target.pin = node_key->public_key();
    spawn_into(io, client, echo_client(target, messages));
    io.run_for(30s);

    ASSERT_TRUE(server && client);
    ASSERT_TRUE(client->ok()) << client->error().full_text();
    ASSERT_TRUE(server->ok()) << server->error().full_text();
    EXPECT_EQ((*client)->tls, tls);
    ASSERT_EQ((*client)->replies.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ((*client)->replies[i].type, messages[i].type) << i;
      EXPECT_EQ((*client)->replies[i].data, messages[i].data) << i;
    }
    EXPECT_EQ((*server)->echoed, messages.size());
    EXPECT_EQ((*server)->end, WsError::Kind::closed);
  }
}

// A message is read into room made at the length its frame announces, once its header is read:
// a terminal's 64 KiB of output and its frame's header are held at their length, not in room
// grown to twice it, and a short message keeps no more than the first read's room.
TEST(WebSocket, AMessageIsHeldInRoomOfItsLength) {
  const std::string output_frame((std::size_t{64} << 10) + 25, 'o');
  const std::vector<WsMessage> messages = {
      {MessageType::binary, output_frame},
      {MessageType::text, "hello"},
      {MessageType::binary, output_frame},
  };
  asio::io_context io;
  LoopbackListener listener(io);
  std::optional<Result<EchoOutcome>> server;
  std::optional<Result<ClientOutcome>> client;
  spawn_into(io, server, echo_server(listener.acceptor, nullptr));
  spawn_into(
      io, client,
      echo_client(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}, messages));
  io.run_for(30s);
  ASSERT_TRUE(server && client);
  ASSERT_TRUE(client->ok()) << client->error().full_text();
  const auto& replies = (*client)->replies;
  ASSERT_EQ(replies.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[i].data, messages[i].data);
    EXPECT_LE(replies[i].data.capacity(),
              std::max(replies[i].data.size() + replies[i].data.size() / 8,
                       detail::MessageRoom::kFirstRead));
  }
}

// A text message that is not UTF-8 would make the peer close the connection: it is refused in
// words before anything is sent, and the connection goes on to carry the next message.
TEST(WebSocket, ATextThatIsNotUtf8IsRefusedAndTheConnectionGoesOn) {
  asio::io_context io;
  LoopbackListener listener(io);
  std::optional<Result<EchoOutcome>> server;
  spawn_into(io, server, echo_server(listener.acceptor, nullptr));
  struct Seen {
    std::vector<std::string> refusals;
    std::vector<std::string> replies;
  };
  auto client = [](DialTarget target) -> asio::awaitable<Result<Seen>> {
    auto dialed = co_await dial_node_websocket(std::move(target));
    if (!dialed) co_return make_error(dialed.error().full_text());
    WebSocket& ws = dialed->socket;
    Seen seen;
    for (const std::string bad : {"rules \xff end", "\xC3", "caf\xE9", "\xED\xA0\x80"}) {
      auto sent = co_await ws.send_text(bad);
      if (sent) co_return make_error("sent: " + bad);
      seen.refusals.push_back(sent.error().message);
    }
    for (const std::string good : {"caf\xC3\xA9", "plain"}) {
      auto sent = co_await ws.send_text(good);
      if (!sent) co_return make_error(sent.error().message);
      auto reply = co_await ws.receive();
      if (!reply) co_return make_error(reply.error().message);
      seen.replies.push_back(reply->data);
    }
    co_await ws.close();
    co_return seen;
  };
  std::optional<Result<Seen>> seen;
  spawn_into(io, seen, client(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}));
  io.run_for(30s);
  ASSERT_TRUE(seen && server);
  ASSERT_TRUE(seen->ok()) << seen->error().full_text();
  EXPECT_EQ((*seen)->refusals, std::vector<std::string>(4, std::string(kNotUtf8TextFrame)));
  EXPECT_EQ((*seen)->replies, (std::vector<std::string>{"caf\xC3\xA9", "plain"}));
  ASSERT_TRUE(server->ok()) << server->error().full_text();
  EXPECT_EQ((*server)->echoed, 2u);
  EXPECT_EQ((*server)->end, WsError::Kind::closed);
}

TEST(WebSocket, SendsQueueAndAReceiveCanBeAbandoned) {
  using namespace asio::experimental::awaitable_operators;
  auto node_key = Ed25519KeyPair::generate();
  ASSERT_TRUE(node_key.ok());
  auto tls_config = RpkServerConfig::create(*node_key);
  ASSERT_TRUE(tls_config.ok());

  asio::io_context io;
  LoopbackListener listener(io);
  std::optional<Result<EchoOutcome>> server;
  spawn_into(io, server, echo_server(listener.acceptor, *tls_config));

  struct Observed {
    bool first_sent = false;
    bool second_sent = false;
    std::vector<std::string> replies;
    bool receive_abandoned = false;
  };
  auto client = [](DialTarget target) -> asio::awaitable<Result<Observed>> {
    auto dialed = co_await dial_node_websocket(std::move(target));
    if (!dialed) co_return make_error(dialed.error().full_text());
    WebSocket& ws = dialed->socket;
    Observed seen;
    // Two sends at once: the second waits for the first instead of interleaving frames.
    auto send = [&ws](std::string text, bool& done) -> asio::awaitable<void> {
      done = (co_await ws.send_text(text)).ok();
    };
    co_await (send("one", seen.first_sent) && send("two", seen.second_sent));
    for (int i = 0; i < 2; ++i) {
      auto reply = co_await ws.receive();
      if (!reply) co_return make_error(reply.error().message);
      seen.replies.push_back(reply->data);
    }
    // Nothing more is coming; the caller's own limit ends the wait.
    std::optional<Result<WsMessage, WsError>> late;
    auto receive = [&ws, &late]() -> asio::awaitable<void> { late.emplace(co_await ws.receive()); };
    asio::steady_timer limit(co_await asio::this_coro::executor, 100ms);
    const auto winner = co_await (receive() || limit.async_wait(asio::use_awaitable));
    seen.receive_abandoned = winner.index() == 1 && (!late || !late->ok());
    co_return seen;
  };
  std::optional<Result<Observed>> observed;
  spawn_into(io, observed,
             client(DialTarget{"127.0.0.1", listener.port, true, node_key->public_key(), 10s}));
  io.run_for(30s);

  ASSERT_TRUE(observed.has_value());
  ASSERT_TRUE(observed->ok()) << observed->error().full_text();
  EXPECT_TRUE((*observed)->first_sent);
  EXPECT_TRUE((*observed)->second_sent);
  EXPECT_EQ((*observed)->replies, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE((*observed)->receive_abandoned);
}

asio::awaitable<void> store_receive(std::optional<Result<WsMessage, WsError>>* out,
                                    asio::awaitable<Result<WsMessage, WsError>> receive) {
  out->emplace(co_await std::move(receive));
}

// How the peer ended the connection reaches the receive that was waiting: its close frame's
// code and reason as sent, an empty close frame as a close without a code, and an end of the
// stream without a close frame as no close frame at all.
TEST(WebSocket, AReceiveTellsHowThePeerEndedTheConnection) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  const struct {
    const char* name;
    std::optional<websocket::close_reason> close;  // none: the peer drops the connection
    bool close_frame;
    std::uint16_t code;
    std::string reason;
  } cases[] = {
      {"a code and a reason",
       websocket::close_reason(websocket::close_code::going_away, "node restarting"), true, 1001,
       "node restarting"},
      {"a code alone", websocket::close_reason(websocket::close_code::normal), true, 1000, ""},
      {"an empty close frame", websocket::close_reason(), true, 0, ""},
      {"a drop", std::nullopt, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    LoopbackListener listener(io);
    auto peer = [&]() -> asio::awaitable<Status<>> {
      auto [ec, socket] = co_await listener.acceptor.async_accept(kNoThrow);
      if (ec) co_return make_error(ec.message());
      websocket::stream<beast::tcp_stream> ws(std::move(socket));
      auto [accepted] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
      if (accepted) co_return make_error(accepted.message());
      if (!c.close) {
        beast::get_lowest_layer(ws).close();
        co_return Unit{};
      }
      auto [closed] = co_await ws.async_close(*c.close, asio::as_tuple(asio::use_awaitable));
      if (closed) co_return make_error(closed.message());
      co_return Unit{};
    };
    auto client = [](DialTarget target) -> asio::awaitable<Result<WsError>> {
      auto dialed = co_await dial_node_websocket(std::move(target));
      if (!dialed) co_return make_error(dialed.error().full_text());
      auto received = co_await dialed->socket.receive(std::chrono::steady_clock::now() + 10s);
      if (received) co_return make_error("a message came instead of the end");
      co_return received.error();
    };
    std::optional<Status<>> peer_end;
    std::optional<Result<WsError>> ended;
    spawn_into(io, peer_end, peer());
    spawn_into(io, ended, client(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}));
    io.run_for(30s);

    ASSERT_TRUE(peer_end && ended);
    ASSERT_TRUE(peer_end->ok()) << peer_end->error().full_text();
    ASSERT_TRUE(ended->ok()) << ended->error().full_text();
    EXPECT_EQ((*ended)->kind, WsError::Kind::closed) << (*ended)->message;
    EXPECT_EQ((*ended)->close_frame, c.close_frame);
    EXPECT_EQ((*ended)->close_code, c.code);
    EXPECT_EQ((*ended)->close_reason, c.reason);
  }
}

TEST(WebSocket, DroppingItEndsAWaitingReceive) {
  asio::io_context io;
  LoopbackListener listener(io);
  std::optional<Result<EchoOutcome>> server;
  spawn_into(io, server, echo_server(listener.acceptor, nullptr));

  auto client = [](DialTarget target) -> asio::awaitable<Result<WsError>> {
    auto dialed = co_await dial_node_websocket(std::move(target));
    if (!dialed) co_return make_error(dialed.error().full_text());
    const auto executor = co_await asio::this_coro::executor;
    std::optional<WebSocket> ws(std::move(dialed->socket));
    std::optional<Result<WsMessage, WsError>> late;
    asio::co_spawn(executor, store_receive(&late, ws->receive()), asio::detached);
    co_await asio::post(executor, asio::use_awaitable);  // the receive is now waiting
    ws.reset();
    asio::steady_timer pause(executor);
    for (int i = 0; i < 500 && !late; ++i) {
      pause.expires_after(10ms);
      co_await pause.async_wait(kNoThrow);
    }
    if (!late) co_return make_error("the receive is still waiting");
    if (late->ok()) co_return make_error("the receive got a message");
    co_return late->error();
  };
  std::optional<Result<WsError>> ended;
  spawn_into(io, ended, client(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}));
  io.run_for(30s);

  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->ok()) << ended->error().full_text();
  EXPECT_EQ((*ended)->kind, WsError::Kind::failed);
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(server->ok()) << server->error().full_text();
  EXPECT_EQ((*server)->echoed, 0u);
}

TEST(Dial, PlainDialOfATlsOnlyNodeExplainsItself) {
  auto node_key = Ed25519KeyPair::generate();
  ASSERT_TRUE(node_key.ok());
  auto tls_config = RpkServerConfig::create(*node_key);
  ASSERT_TRUE(tls_config.ok());

  asio::io_context io;
  LoopbackListener listener(io);
  std::optional<Result<EchoOutcome>> server;
  std::optional<Result<DialedWebSocket, DialError>> client;
  spawn_into(io, server, echo_server(listener.acceptor, *tls_config));
  spawn_into(io, client,
             dial_node_websocket(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}));
  io.run_for(30s);

  ASSERT_TRUE(client.has_value());
  ASSERT_FALSE(client->ok());
  EXPECT_EQ(client->error().kind, DialError::Kind::failed);
  EXPECT_EQ(client->error().message,
            "failed to connect to ws://127.0.0.1:" + std::to_string(listener.port) +
                "/ws: the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS "
                "certificate configured serves only TLS here; update that node (`korvel doctor "
                "--fix` from an elevated shell on it)");
}

// A loopback peer that reads one request head and answers it with `reply`, then closes.
asio::awaitable<void> answer_once(tcp::acceptor& acceptor, std::string reply) {
  auto [accepted, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  if (accepted) co_return;
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    auto [read, got] =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (read) co_return;
    head.append(buffer, got);
  }
  (void)co_await asio::async_write(socket, asio::buffer(reply),
                                   asio::as_tuple(asio::use_awaitable));
}

// Only an answer that is no HTTP at all is taken for a TLS-only daemon; an HTTP answer too large
// or malformed further on keeps its own cause.
TEST(Dial, OnlyAnAnswerThatIsNoHttpIsSaidToBeATlsOnlyDaemons) {
  const std::string upgrade =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  std::string many_fields = upgrade;
  for (int i = 0; i < 20000; ++i) many_fields += "X-" + std::to_string(i) + ": a\r\n";
  struct Case {
    const char* what;
    std::string reply;
    bool said_not_http;
  };
  const std::vector<Case> cases{
      {"a TLS alert", std::string("\x15\x03\x03\x00\x02\x02\x46", 7), true},
      {"another protocol's greeting", "SSH-2.0-OpenSSH_9.2\r\n", true},
      {"a header of 100 KiB", upgrade + "X: " + std::string(100 * 1024, 'a') + "\r\n\r\n", false},
      {"20000 small header fields", many_fields + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    LoopbackListener listener(io);
    asio::co_spawn(io, answer_once(listener.acceptor, c.reply), asio::detached);
    const auto dialed = run_bounded(
        io, dial_node_websocket(DialTarget{"127.0.0.1", listener.port, false, std::nullopt, 10s}));
    ASSERT_TRUE(dialed.has_value());
    ASSERT_FALSE(dialed->ok());
    EXPECT_EQ(dialed->error().message.find("did not answer plain HTTP") != std::string::npos,
              c.said_not_http)
        << dialed->error().message << " (" << dialed->error().cause << ")";
  }
}

TEST(Dial, FailuresNameTheUrl) {
  const std::uint16_t closed_port = free_loopback_port();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    asio::io_context io;
    const auto refused = run_bounded(
        io, dial_node_websocket(DialTarget{"127.0.0.1", closed_port, tls, std::nullopt, 10s}));
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->ok());
    const std::string url = node_websocket_url("127.0.0.1", closed_port, tls);
    EXPECT_EQ(refused->error().kind, DialError::Kind::failed);
    // Nothing spoke TLS: the refusal is the whole cause, with no word of TLS or releases.
    EXPECT_EQ(refused->error().message, "failed to connect to " + url);
    EXPECT_EQ(refused->error().cause, "Connection refused");
  }
}

TEST(Dial, ASilentNodeTimesOut) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    asio::io_context io;
    // The kernel completes TCP connections into the backlog, but nobody ever answers.
    LoopbackListener silent(io);
    const auto outcome = run_bounded(
        io, dial_node_websocket(DialTarget{"127.0.0.1", silent.port, tls, std::nullopt, 300ms}));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().kind, DialError::Kind::timed_out);
    // It connected: what it waited for is the node's first answer.
    EXPECT_EQ(outcome->error().message,
              std::string("timed out waiting for the node's answer to the ") +
                  (tls ? "TLS handshake" : "WebSocket upgrade") + " at " +
                  node_websocket_url("127.0.0.1", silent.port, tls));
  }
}

}  // namespace
}  // namespace korvel::net
