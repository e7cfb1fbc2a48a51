#include "client/main/identity_show.h"

#include <fmt/format.h>

#include <ostream>

#include "client/connect/reply_wait.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "util/identity.h"
#include "util/terminal_text.h"

namespace korvel::entry {

namespace asio = boost::asio;

asio::awaitable<Result<ClusterIdentity>> request_cluster_identity(
    connect::NodeConnection& connection, std::ostream& err) {
  const ClientMessage request{ClientMessage::GetClusterConfig{}};
  auto sent = co_await connection.send(request);
  if (!sent) co_return std::move(sent).error();
  const connect::Accepts is_config = connect::holds<ServerMessage::ClusterConfig>;
  auto reply =
      co_await connect::wait_for_reply(connection, is_config, err, connect::reply_timeout());
  if (!reply) co_return std::move(reply).error();
  if (const auto* error = reply->get_if<ServerMessage::Error>()) {
    co_return connect::node_error(error->message);
  }
  const auto& config = reply->get<ServerMessage::ClusterConfig>();
  co_return ClusterIdentity{config.identity, config.node_id};
}

Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id) {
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

}  // namespace korvel::entry
