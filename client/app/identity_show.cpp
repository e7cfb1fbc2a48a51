#include "client/app/identity_show.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ostream>

#include "protocol/json/value.h"
#include "util/identity.h"

namespace korvel::app {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

const std::string* string_member(const json::Value& message, std::string_view key) {
  if (message.kind() != json::Kind::Object) return nullptr;
  const json::Value* value = message.as_object().find(key);
  if (value == nullptr || value->kind() != json::Kind::String) return nullptr;
  return &value->as_string();
}

// The typed messages do not carry `cluster_config` yet, so its fields are read from the reply's
// JSON text here. Every other message goes through the typed reader as usual. The reply is small
// enough never to arrive in chunks.
asio::awaitable<Result<ClusterIdentity>> await_cluster_config(connect::NodeConnection& connection,
                                                              std::ostream& err) {
  for (;;) {
    auto message = co_await connection.socket().receive();
    if (!message) {
      if (message.error().kind == net::WsError::Kind::closed) {
        co_return Error{"connection closed by server"};
      }
      co_return Error{fmt::format("websocket error: {}", message.error().message)};
    }
    if (message->type != net::MessageType::text) continue;
    auto value = json::parse_value(message->data);
    if (!value) co_return Error{"invalid server message", value.error().to_string()};
    const std::string* type = string_member(*value, "type");
    if (type == nullptr) co_return Error{"invalid server message", "missing field `type`"};
    if (*type == "cluster_config") {
      const std::string* identity = string_member(*value, "identity");
      const std::string* node_id = string_member(*value, "node_id");
      if (identity == nullptr || node_id == nullptr) {
        co_return Error{"invalid server message",
                        "cluster_config without a text `identity` and `node_id`"};
      }
      co_return ClusterIdentity{*identity, *node_id};
    }
    if (*type == "error" || *type == "unsupported_request") {
      const std::string* text = string_member(*value, "message");
      co_return Error{fmt::format("error: {}", text != nullptr ? *text : "")};
    }
    if (*type == "client_notice") {
      auto typed = read_server_message(message->data);
      if (typed) {
        if (auto* notice = std::get_if<ServerMessage::ClientNotice>(&typed->value)) {
          connect::print_client_notice(notice->notice, err);
        }
      }
    }
  }
}

}  // namespace

asio::awaitable<Result<ClusterIdentity>> request_cluster_identity(
    connect::NodeConnection& connection, std::ostream& err) {
  auto sent = co_await connection.socket().send_text(R"({"type":"get_cluster_config"})");
  if (!sent) co_return Error{"websocket send error", sent.error().message};
  const auto limit = connect::reply_timeout();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced =
      co_await (await_cluster_config(connection, err) || timer.async_wait(asio::use_awaitable));
  if (raced.index() == 1) {
    co_return Error{fmt::format("the node did not answer within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  }
  co_return std::move(std::get<0>(raced));
}

Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id) {
  auto key = identity::parse_node_identity_hex(identity);
  if (!key) {
    return with_context(fmt::format("the node reported an invalid identity `{}`", identity),
                        key.error());
  }
  return fmt::format("Identity:    {}\nFingerprint: {}\nNode id:     {}\n", identity,
                     identity::identity_fingerprint(*key), node_id);
}

asio::awaitable<Status<>> show_node_identity(connect::NodeConnection& connection, std::ostream& out,
                                             std::ostream& err) {
  auto reply = co_await request_cluster_identity(connection, err);
  if (!reply) co_return std::move(reply).error();
  auto text = identity_show_text(reply->identity, reply->node_id);
  if (!text) co_return std::move(text).error();
  out << *text;
  co_return Unit{};
}

}  // namespace korvel::app
