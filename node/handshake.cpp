#include "node/handshake.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "core/terminal_text.h"
#include "identity/client_auth.h"
#include "identity/proof_labels.h"
#include "net/dial.h"
#include "node/reply_wait.h"
#include "protocol/connection.h"

namespace korvel::connect {

namespace asio = boost::asio;

namespace {

Error dial_error(const net::DialError& e) {
  return Error{e.message, e.cause};
}

// A command's connection as the handshake exchanges talk through it; terminal output frames are
// not part of a handshake and are passed over.
class NodeConnectionLink final : public HandshakeLink {
 public:
  explicit NodeConnectionLink(NodeConnection& connection) : connection_(connection) {}

  asio::awaitable<Status<ConnectionError>> send(const ClientMessage& message,
                                                const Deadline& deadline) override {
    auto sent = co_await connection_.send(message, deadline);
    if (sent) co_return Unit{};
    const auto kind =
        deadline.passed() ? ConnectionError::Kind::timed_out : ConnectionError::Kind::transport;
    co_return ConnectionError{kind, sent.error().cause_text(), deadline.limit()};
  }

  asio::awaitable<Result<ServerMessage, ConnectionError>> receive(
      const Deadline& deadline) override {
    for (;;) {
      auto reply = co_await connection_.receive(deadline);
      if (!reply) co_return std::move(reply).error();
      if (!holds<ServerMessage::Output>(reply->message)) co_return std::move(reply->message);
    }
  }

 private:
  NodeConnection& connection_;
};

asio::awaitable<Result<net::DialedWebSocket, net::DialError>> dial(
    const NodeAddress& node, bool tls, std::optional<identity::NodeKey> pin) {
  net::DialTarget target;
  target.host = std::string(node.bare_host());
  target.port = node.port;
  target.force_tls = tls;
  target.pin = pin;
  target.time_limit = kDialLimit;
  co_return co_await net::dial_node_websocket(std::move(target));
}

// The identity proof under its time limit (shortened to the reply limit when that is shorter),
// with the texts a command shows.
asio::awaitable<Result<std::string, ProofFailure>> verify_node_identity(
    NodeConnection& connection, const std::string& token, const identity::NodeKey& presented,
    const std::string& address, const ConnectOptions& options) {
  const Deadline deadline =
      Deadline::after(std::min<std::chrono::milliseconds>(kProofLimit, options.reply_timeout));
  NodeConnectionLink link(connection);
  auto proof = co_await prove_node_identity(link, token, presented, deadline);
  if (proof) co_return std::move(*proof);
  switch (proof.error().kind) {
    case ProofFailure::Kind::timed_out:
      co_return ProofFailure{
          Error{fmt::format("{} did not answer the identity check in time", address)},
          ProofFailure::Kind::timed_out};
    case ProofFailure::Kind::unverified: {
      const bool session_credential =
          token.size() >= 5 &&
          std::string_view(token).starts_with(proof_labels::kSessionCredentialPrefix);
      const std::string hint = session_credential
                                   ? " A session credential cannot verify a node identity: "
                                     "connect through the session socket (KORVEL_DAEMON_SOCKET) "
                                     "or pass --identity."
                                   : "";
      co_return ProofFailure{
          Error{fmt::format("{} (identity {}) could not prove it knows your token, so the token "
                            "was not sent.{}",
                            address, identity::identity_fingerprint(presented), hint),
                proof.error().error.full_text()},
          ProofFailure::Kind::unverified};
    }
    case ProofFailure::Kind::failed:
      break;
  }
  co_return ProofFailure{
      with_context(fmt::format("identity check with {} failed", address), proof.error().error)};
}

// `auth`, then its `auth_result`, both within the reply limit.
asio::awaitable<Result<NodeConnection>> authenticate(NodeConnection connection,
                                                     const std::string& token,
                                                     std::chrono::milliseconds limit) {
  ClientMessage::Auth auth;
  auth.token = token;
  auth.prefer_leader = false;
  proto::ClientKind kind;
  kind.value = proto::ClientKind::Cli{std::string(kClientPlatform)};
  auth.client_kind = std::move(kind);
  connection.set_send_limit(limit);
  NodeConnectionLink link(connection);
  auto result = co_await authenticate_node(link, std::move(auth), AuthLimits{limit, std::nullopt});
  if (result) {
    connection.daemon_version = result->daemon_version;
    connection.platform = result->platform;
    co_return std::move(connection);
  }
  const AuthFailure& failure = result.error();
  const Error silent{
      fmt::format("the node did not answer the authentication within {}", limit_text(limit))};
  switch (failure.kind) {
    case AuthFailure::Kind::not_sent:
      if (failure.connection.kind == ConnectionError::Kind::timed_out) co_return silent;
      co_return Error{"websocket send error", failure.connection.detail};
    case AuthFailure::Kind::no_reply:
      if (failure.connection.kind == ConnectionError::Kind::timed_out) co_return silent;
      co_return reply_error(failure.connection);
    case AuthFailure::Kind::unexpected:
      break;
    case AuthFailure::Kind::refused:
      co_return Error{fmt::format("authentication failed: {}",
                                  terminal_safe_text(failure.message.value_or("unknown")))};
  }
  co_return Error{fmt::format("unexpected server response: {}", failure.reply_type)};
}

}  // namespace

std::string unproven_identity_message(std::string_view address, const identity::NodeKey& presented,
                                      const identity::NodeKey& pinned,
                                      std::string_view known_nodes_path) {
  return fmt::format(
      "error: {0} presented identity {1}, but {2} is recorded in {3}, and the node could not "
      "prove it knows your token. Nothing was sent. If the node was reinstalled, update your "
      "token or run korvel identity forget {0}.",
      address, identity::identity_fingerprint(presented), identity::identity_fingerprint(pinned),
      known_nodes_path);
}

asio::awaitable<Result<NodeConnection>> handshake(const NodeAddress& node, std::string token,
                                                  const ConnectOptions& options,
                                                  const IdentityBook& identities,
                                                  std::ostream& err) {
  const bool tls = options.tls;
  if (auto ok = check_token(token); !ok) co_return std::move(ok).error();
  const bool use_tls = net::should_use_tls(node.bare_host(), tls);
  const std::string address = node.key();
  PinLookup where;
  if (use_tls) {
    auto lookup = identities.pin_for(options.pins, node);
    if (!lookup) co_return std::move(lookup).error();
    where = std::move(*lookup);
  }
  const std::optional<IdentityPin>& pin = where.pin;

  if (!use_tls && options.pins.explicit_pin) {
    err << fmt::format(
               "warning: the identity given with --identity cannot be checked on a plain "
               "connection to {}: no key is presented there. Use --tls to have it checked.",
               address)
        << '\n';
  }
  auto dialed = co_await dial(node, tls, pin ? std::optional(pin->key) : std::nullopt);
  if (!use_tls) {
    if (!dialed) co_return dial_error(dialed.error());
    // Named, not a temporary: GCC 12 destroys temporaries made inside a co_await twice.
    NodeConnection connection(std::move(dialed->socket));
    co_return co_await authenticate(std::move(connection), token, options.reply_timeout);
  }
  if (dialed) {
    if (!dialed->presented_key) {
      co_return Error{fmt::format("the TLS dial to {} returned no node identity", address)};
    }
    NodeConnection connection(std::move(dialed->socket));
    if (!pin) {
      const identity::NodeKey presented = *dialed->presented_key;
      auto proof = co_await verify_node_identity(connection, token, presented, address, options);
      if (!proof) co_return std::move(proof).error().error;
      identities.record(where, address, presented, *proof, err);
    }
    co_return co_await authenticate(std::move(connection), token, options.reply_timeout);
  }
  if (dialed.error().kind != net::DialError::Kind::identity_mismatch || !pin) {
    co_return dial_error(dialed.error());
  }
  const identity::NodeKey presented = dialed.error().presented;
  if (!pin->source.empty()) {
    co_return Error{
        fmt::format("error: {} presented identity {}, not the identity {} {}. Nothing was sent.",
                    address, identity::identity_fingerprint(presented),
                    identity::identity_fingerprint(pin->key), pin->source)};
  }
  // A recorded identity changed: the node may have been reinstalled. Accept the new key only
  // when the node proves it knows the token.
  auto again = co_await dial(node, tls, presented);
  if (!again) co_return dial_error(again.error());
  if (!again->presented_key) {
    co_return Error{fmt::format("the TLS dial to {} returned no node identity", address)};
  }
  NodeConnection connection(std::move(again->socket));
  auto proof = co_await verify_node_identity(connection, token, presented, address, options);
  if (!proof) {
    if (proof.error().kind == ProofFailure::Kind::unverified) {
      co_return Error{
          unproven_identity_message(address, presented, pin->key, where.known_nodes_path.string())};
    }
    co_return std::move(proof).error().error;
  }
  err << fmt::format("warning: {} has a new identity {}, verified with your token", address,
                     identity::identity_fingerprint(presented))
      << '\n';
  identities.record(where, address, presented, *proof, err);
  co_return co_await authenticate(std::move(connection), token, options.reply_timeout);
}

}  // namespace korvel::connect
