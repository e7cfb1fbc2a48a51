/*
 * Asks the node for its cluster configuration and prints the identity, its fingerprint and the
 * node id. The request is sent first, the reply awaited under a deadline, its two text fields
 * copied out, and the identity parsed before anything is formatted. A failure at any step is
 * returned to the caller, and `out` is written only once the whole text is ready.
 */
#include "client/app/identity_show.h"

#include <fmt/format.h>

#include <ostream>

#include "client/connect/reply_wait.h"
#include "protocol/connection.h"
#include "protocol/json/value.h"
#include "util/identity.h"
#include "util/terminal_text.h"

namespace korvel::app {

namespace asio = boost::asio;

namespace {

// The pointer refers into `message`, which must outlive it. Null covers a non-object, a missing
// key and a value that is not a string; an empty string still counts as present.
const std::string* string_member(const json::Value& message, std::string_view key) {
  if (message.kind() != json::Kind::Object) return nullptr;
  const json::Value* value = message.as_object().find(key);
  if (value == nullptr || value->kind() != json::Kind::String) return nullptr;
  return &value->as_string();
}

}  // namespace

asio::awaitable<Result<ClusterIdentity>> request_cluster_identity(
    connect::NodeConnection& connection, std::ostream& err) {
  auto sent = co_await connection.send_text(R"({"type":"get_cluster_config"})");
  if (!sent) co_return std::move(sent).error();
  // The typed messages do not carry `cluster_config` yet, so its fields are read from the reply's
  // JSON text.
  const connect::AcceptsText is_config = [](const connect::NodeMessage& m) {
    return server_message_tag_name(m.message) == "cluster_config" ||
           connect::is_undeclared_kind(m, "cluster_config");
  };
  // The deadline is taken after the send completes, so time spent sending does not shorten the
  // wait for the reply.
  const connect::Deadline deadline = connect::Deadline::after(connect::reply_timeout());
  auto reply = co_await connect::wait_for_message(connection, is_config, connect::Notices::print,
                                                  err, deadline);
  if (!reply) co_return std::move(reply).error();
  // An error reply must be handled before the parsing below, or the node's own message would be
  // lost behind a complaint about missing fields.
  if (const auto* error = reply->message.get_if<ServerMessage::Error>()) {
    co_return connect::node_error(error->message);
  }
  auto value = json::parse_value(reply->text);
  if (!value) co_return Error{"invalid server message", value.error().to_string()};
  const std::string* identity = string_member(*value, "identity");
  const std::string* node_id = string_member(*value, "node_id");
  if (identity == nullptr || node_id == nullptr) {
    co_return Error{"invalid server message",
                    "cluster_config without a text `identity` and `node_id`"};
  }
  // Copies both strings while `value`, which owns them, is still alive.
  co_return ClusterIdentity{*identity, *node_id};
}

Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id) {
  // The parsed key feeds the fingerprint, while the identity line shows the text as the node sent
  // it.
  auto key = identity::parse_node_identity_hex(identity);
  if (!key) {
    return with_context(
        fmt::format("the node reported an invalid identity `{}`", terminal_safe_text(identity)),
        key.error());
  }
  // A valid identity is hex already; the node id is the node's to choose.
  return fmt::format("Identity:    {}\nFingerprint: {}\nNode id:     {}\n", identity,
                     identity::identity_fingerprint(*key), terminal_safe_text(node_id));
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
