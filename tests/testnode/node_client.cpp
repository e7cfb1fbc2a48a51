/*
 * Drives a node over a WebSocket from the test's side: dial opens the connection, dial_and_auth
 * also logs in, and the client's methods then send requests and read what comes back. Reads all go
 * through next, which takes binary frames through the reader first, so the callers above it see
 * whole messages. Failures come back as error results that the test reports, and config_with
 * prepares the settings of the node to dial.
 */
#include "tests/testnode/node_client.h"

#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "core/result/result_try.h"
#include "net/dial.h"
#include "protocol/connection.h"

namespace korvel::testnode::test_client {

namespace asio = boost::asio;
using proto::ClientMessage;
using proto::ServerMessage;

// The text is only viewed, so it must stay alive until the awaited send has ended.
asio::awaitable<Status<>> Client::send_text(std::string_view text) {
  auto sent = co_await ws.send_text(text);
  if (!sent) co_return make_error("send: " + sent.error().message);
  co_return Unit{};
}
// The written JSON lives in this coroutine's frame. Awaiting here keeps it there during the send;
// handing back the inner awaitable instead would leave its view dangling.
asio::awaitable<Status<>> Client::send(const ClientMessage& message) {
  const std::string text = write_client_message_json(message);
  co_return co_await send_text(text);
}
asio::awaitable<Status<>> Client::send_binary(const frames::Bytes& bytes) {
  auto sent = co_await ws.send_binary(bytes);
  if (!sent) co_return make_error("send: " + sent.error().message);
  co_return Unit{};
}

// Texts and errors go straight to the caller. A binary frame has three outcomes: it yields a text,
// it is passed on as it came, or it is counted and the loop waits for another.
asio::awaitable<Result<net::WsMessage, net::WsError>> Client::next() {
  for (;;) {
    auto message = co_await ws.receive();
    if (!message || message->type == net::MessageType::text) co_return message;
    const frames::ReadStep step = reader.take_binary(frames::bytes_of(message->data));
    if (const auto* text = std::get_if<frames::step::Text>(&step)) {
      co_return net::WsMessage{net::MessageType::text, std::string(text->text())};
    }
    if (std::holds_alternative<frames::step::PassOn>(step)) co_return message;
    // Counts only frames that gave the caller nothing: if two such frames come before the one that
    // yields the text, this grows by 2.
    ++chunk_frames;
  }
}

// A binary frame that arrives here is consumed and reported as an error, so a later next_output
// will not find it.
asio::awaitable<Result<std::string>> Client::next_text() {
  auto message = co_await next();
  if (!message) co_return make_error("receive: " + message.error().message);
  if (message->type != net::MessageType::text) co_return make_error("a binary frame came");
  co_return std::move(message->data);
}

asio::awaitable<Result<ServerMessage>> Client::next_message() {
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, co_await next_text());
  auto message = read_server_message(text);
  if (!message) co_return make_error("not a node message: " + text);
  co_return std::move(*message);
}

asio::awaitable<Result<frames::OutputFrame>> Client::next_output() {
  auto message = co_await next();
  if (!message) co_return make_error("receive: " + message.error().message);
  if (message->type != net::MessageType::binary) {
    // The text is put in the error, so that a failing test shows what the node said instead.
    co_return make_error("a text came: " + message->data);
  }
  auto frame = frames::decode_binary_frame(frames::bytes_of(message->data));
  if (!frame || !std::holds_alternative<frames::OutputFrame>(*frame)) {
    co_return make_error("not an output frame");
  }
  co_return std::get<frames::OutputFrame>(std::move(*frame));
}

// Takes whatever message comes next as the answer, without comparing request ids. Messages still
// unread from before must be read first, or one of them is returned instead.
asio::awaitable<Result<ServerMessage>> Client::ask(const ClientMessage& request) {
  KORVEL_CO_TRY(co_await send(request));
  co_return co_await next_message();
}
asio::awaitable<Result<ServerMessage>> Client::ask_text(std::string_view request) {
  KORVEL_CO_TRY(co_await send_text(request));
  co_return co_await next_message();
}

asio::awaitable<Result<Client>> dial(std::uint16_t port, bool tls,
                                     std::optional<identity::NodeKey> pin) {
  net::DialTarget target{"127.0.0.1", port, tls, pin, std::chrono::seconds(10)};
  auto dialed = co_await net::dial_node_websocket(std::move(target));
  if (!dialed) co_return make_error(dialed.error().full_text());
  // The values are given by position, so they must follow the order of Client's members.
  co_return Client{std::move(dialed->socket), dialed->presented_key, {}, 0};
}

ClientMessage auth(std::string_view token) {
  return ClientMessage{ClientMessage::Auth{std::string(token), std::nullopt, false, std::nullopt}};
}

asio::awaitable<Result<Client>> dial_and_auth(std::uint16_t port) {
  auto client = co_await dial(port);
  if (!client) co_return client;
  const ClientMessage request = auth(kToken);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await client->ask(request));
  const auto* result = reply.get_if<ServerMessage::AuthResult>();
  // A reply of another kind gives a null pointer and is reported in the same words as a refusal.
  if (result == nullptr || !result->success) co_return make_error("auth was refused");
  co_return client;
}

NodeConfig config_with(std::string_view fixture_text) {
  NodeConfig config;
  config.token = kToken;
  config.session_token = std::string(kSessionToken);
  auto fixture = Fixture::parse(fixture_text);
  // A fatal assertion needs a function returning void, so a bad fixture marks the test failed and
  // goes on; the check below then leaves the config's own fixture in place.
  EXPECT_TRUE(fixture.ok()) << fixture.error().full_text();
  if (fixture) config.fixture = std::move(*fixture);
  return config;
}

}  // namespace korvel::testnode::test_client
