#pragma once

// The client side of the test node's tests: one WebSocket connection that reads as clients do.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"
#include "net/websocket.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "testnode/node.h"

namespace korvel::testnode::test_client {

inline constexpr std::string_view kToken = "node-token";
inline constexpr std::string_view kSessionToken = "ksc1.session-credential";
inline constexpr std::string_view kClusterToken = "cluster-token";

// One connection to the node, reading as clients do: chunked messages come out rebuilt.
struct Client {
  net::WebSocket ws;
  std::optional<identity::NodeKey> presented;
  frames::ChunkedMessageReader reader;
  int chunk_frames = 0;

  // Callers pass only named values or literals into these: GCC 12 destroys aggregate
  // temporaries twice when they appear in a co_await expression.
  boost::asio::awaitable<Status<>> send_text(std::string_view text);
  boost::asio::awaitable<Status<>> send(const proto::ClientMessage& message);
  boost::asio::awaitable<Status<>> send_binary(const frames::Bytes& bytes);
  // The next text message or binary frame, after the reading stage.
  boost::asio::awaitable<Result<net::WsMessage, net::WsError>> next();
  boost::asio::awaitable<Result<std::string>> next_text();
  boost::asio::awaitable<Result<proto::ServerMessage>> next_message();
  boost::asio::awaitable<Result<frames::OutputFrame>> next_output();
  // Sends a request and gives the next message.
  boost::asio::awaitable<Result<proto::ServerMessage>> ask(const proto::ClientMessage& request);
  boost::asio::awaitable<Result<proto::ServerMessage>> ask_text(std::string_view request);
};

boost::asio::awaitable<Result<Client>> dial(std::uint16_t port, bool tls = false,
                                            std::optional<identity::NodeKey> pin = std::nullopt);
proto::ClientMessage auth(std::string_view token);
boost::asio::awaitable<Result<Client>> dial_and_auth(std::uint16_t port);
NodeConfig config_with(std::string_view fixture_text = "{}");

// The payload of the message, or an error naming the message that came instead.
template <class V>
Result<V> as(const Result<proto::ServerMessage>& message) {
  if (!message) return message.error();
  if (const auto* v = message->get_if<V>()) return *v;
  return make_error("another message came: " + write_server_message_json(*message));
}

// Runs one client coroutine against a node on `io`, for at most 20 seconds; empty when it did
// not finish.
template <class T>
std::optional<T> run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io,
      [&out, &io, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(task));
        io.stop();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run_for(std::chrono::seconds(20));
  return out;
}

}  // namespace korvel::testnode::test_client

#define CO_TRY(var, expr)     \
  auto var = co_await (expr); \
  if (!var) co_return make_error(#expr ": " + var.error().full_text());
