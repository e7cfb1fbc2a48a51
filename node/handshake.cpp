/*
 * Takes a command from a token and an address to an authenticated connection, or to one Error
 * worded for the terminal. handshake() settles what can be refused before dialing, then hands a
 * CommandParty to run_handshake, which calls back into it to open the route, fetch the link and
 * record a proved identity. The party owns the connection and the link over it until the handshake
 * succeeds, when the connection is moved out to the caller. On failure the step that stopped picks
 * the text, and the connection goes away with the party.
 */
#include "node/handshake.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "identity/client_auth.h"
#include "identity/proof_labels.h"
#include "net/dial.h"
#include "node/handshake_flow.h"
#include "node/reply_wait.h"
#include "protocol/connection.h"

namespace korvel::node {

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
    // The kind is judged by the clock after the send has failed, so a transport error that
    // surfaces past the deadline is also reported as timed_out, with its text kept in detail.
    const auto kind =
        deadline.passed() ? ConnectionError::Kind::timed_out : ConnectionError::Kind::transport;
    co_return ConnectionError{kind, sent.error().cause_text(), deadline.limit()};
  }

  asio::awaitable<Result<ServerMessage, ConnectionError>> receive(
      const Deadline& deadline) override {
    // The same deadline goes into each read, so a stream of Output frames uses up the wait instead
    // of extending it.
    for (;;) {
      KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await connection_.receive(deadline));
      if (!holds<ServerMessage::Output>(reply.message)) co_return std::move(reply.message);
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
  // This limit does not follow the reply timeout, and a second dial gets the full 15 seconds
  // again.
  target.time_limit = kDialLimit;
  co_return co_await net::dial_node_websocket(std::move(target));
}

// A failed identity proof in the texts a command shows.
Error proof_error(const ProofFailure& failure, const std::string& token,
                  const identity::NodeKey& presented, const std::string& address) {
  switch (failure.kind) {
    case ProofFailure::Kind::timed_out:
      return Error{fmt::format("{} did not answer the identity check in time", address)};
    case ProofFailure::Kind::unverified: {
      // The credential's prefix only adds a hint on what to do instead; the failure itself is
      // reported the same way.
      const bool session_credential =
          token.size() >= 5 &&
          std::string_view(token).starts_with(proof_labels::kSessionCredentialPrefix);
      const std::string hint = session_credential
                                   ? " A session credential cannot verify a node identity: "
                                     "connect through the session socket (KORVEL_DAEMON_SOCKET) "
                                     "or pass --identity."
                                   : "";
      return Error{fmt::format("{} (identity {}) could not prove it knows your token, so the token "
                               "was not sent.{}",
                               address, identity::identity_fingerprint(presented), hint),
                   failure.error.full_text()};
    }
    case ProofFailure::Kind::failed:
      break;
  }
  return with_context(fmt::format("identity check with {} failed", address), failure.error);
}

// A failed authentication in the texts a command shows.
Error auth_error(const AuthFailure& failure, std::chrono::milliseconds limit) {
  const Error silent{
      fmt::format("the node did not answer the authentication within {}", limit_text(limit))};
  switch (failure.kind) {
    case AuthFailure::Kind::not_sent:
      if (failure.connection.kind == ConnectionError::Kind::timed_out) return silent;
      return Error{"websocket send error", failure.connection.detail};
    case AuthFailure::Kind::no_reply:
      if (failure.connection.kind == ConnectionError::Kind::timed_out) return silent;
      return reply_error(failure.connection);
    case AuthFailure::Kind::unexpected:
      break;
    case AuthFailure::Kind::refused:
      // The reason comes from the node, so it is reduced to one line before it is shown; without
      // one the text reads "authentication failed: unknown".
      return Error{fmt::format("authentication failed: {}",
                               one_line_text(failure.message.value_or("unknown")))};
  }
  return Error{fmt::format("unexpected server response: {}", failure.reply_type)};
}

// A command's side of the handshake: the dial under its 15 seconds, a pin given by the user that
// refuses any other key, and the proved identities recorded in the command line's book with a
// warning for a changed one.
class CommandParty final : public HandshakeParty {
 public:
  CommandParty(const NodeAddress& node, const ConnectOptions& options,
               const IdentityBook& identities, const PinLookup& where, std::ostream& err)
      : node_(node), options_(options), identities_(identities), where_(where), err_(err) {}

  asio::awaitable<Result<OpenedRoute, net::DialError>> open(
      std::optional<identity::NodeKey> pin) override {
    // A failed dial returns here without setting connection_ or link_, so link() may be called
    // only after an open that succeeded.
    KORVEL_CO_ASSIGN_OR_RETURN(auto dialed, co_await dial(node_, options_.tls, pin));
    connection_.emplace(std::move(dialed.socket));
    connection_->set_send_limit(options_.reply_timeout);
    link_.emplace(*connection_);
    co_return OpenedRoute{dialed.tls, dialed.presented_key};
  }

  HandshakeLink& link() override { return *link_; }

  std::optional<std::optional<identity::NodeKey>> second_dial_pin(
      const identity::NodeKey& presented) override {
    // An empty source marks a pin taken from the recorded identities, the kind a token proof may
    // replace; a pin with a source of its own refuses a new key outright. where_.pin is set here
    // because run_handshake asks only after a mismatch with a given pin.
    if (!where_.pin->source.empty()) return std::nullopt;
    // Pins the second dial to the key just seen, so a node that then shows yet another key fails
    // that dial. The inner optional is spelled out so that the outer one means "dial again".
    return std::optional<identity::NodeKey>(presented);
  }

  void proved(const identity::NodeKey& presented, const std::string& node_id,
              bool changed) override {
    const std::string address = node_.key();
    if (changed) {
      err_ << fmt::format("warning: {} has a new identity {}, verified with your token", address,
                          identity::identity_fingerprint(presented))
           << '\n';
    }
    // This runs before authentication, so the identity has been recorded even when the node then
    // refuses the token.
    identities_.record(where_, address, presented, node_id, err_);
  }

  NodeConnection take_connection() {
    // The link goes first because it refers to the connection about to be moved. Call this once,
    // after a successful handshake: connection_ is left holding a moved-from object.
    link_.reset();
    return std::move(*connection_);
  }

 private:
  const NodeAddress& node_;
  const ConnectOptions& options_;
  const IdentityBook& identities_;
  const PinLookup& where_;
  std::ostream& err_;
  std::optional<NodeConnection> connection_;
  // Declared after connection_, so it is destroyed before the connection it refers to.
  std::optional<NodeConnectionLink> link_;
};

// A pin is refused on a route that presents no key, as a key that does not match it is.
std::string unchecked_pin_message(std::string_view address, const IdentityPin& pin,
                                  const PinLookup& where) {
  const std::string source =
      pin.source.empty() ? fmt::format("recorded in {}", files::path_utf8(where.known_nodes_path))
                         : pin.source;
  return fmt::format(
      "{} presents no identity on a plain connection, so the identity {} {} cannot be "
      "checked there. Nothing was sent. Use --tls to have it checked.",
      address, identity::identity_fingerprint(pin.key), source);
}

}  // namespace

std::string unproven_identity_message(std::string_view address, const identity::NodeKey& presented,
                                      const identity::NodeKey& pinned,
                                      std::string_view known_nodes_path) {
  return fmt::format(
      "{0} presented identity {1}, but {2} is recorded in {3}, and the node could not "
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
  // Comes before the pin lookup and the dial, so a rejected token never opens a connection.
  KORVEL_CO_TRY(check_token(token));
  const bool use_tls = net::should_use_tls(node.bare_host(), tls);
  const std::string address = node.key();
  KORVEL_CO_ASSIGN_OR_RETURN(PinLookup where, identities.pin_for(options.pins, node));
  // The session's node pins itself for the connections that can check a key; on a plain one to
  // it, the dial checks that the port is held by this account.
  if (!use_tls && where.pin && where.pin->source == kEnvironmentPinSource) where.pin.reset();
  const std::optional<IdentityPin>& pin = where.pin;
  // Refuses without dialing at all. run_handshake makes the same check again for a route that
  // turns out to present no key once it is open.
  if (!use_tls && pin) co_return Error{unchecked_pin_message(address, *pin, where)};

  CommandParty party(node, options, identities, where, err);
  HandshakeSettings settings;
  // Copied rather than moved, because proof_error looks at the token again when the proof fails.
  settings.token = token;
  if (pin) settings.pin = pin->key;
  // The shorter limit wins: a reply timeout of 5 seconds gives a 5-second proof, one of 60 seconds
  // gives 15. The type is named because the two durations may differ in unit.
  settings.proof_limit = std::min<std::chrono::milliseconds>(kProofLimit, options.reply_timeout);
  // With no separate reply limit, sending auth and waiting for its result share one reply_timeout,
  // the figure auth_error names.
  settings.auth_limits = AuthLimits{options.reply_timeout, std::nullopt};
  settings.auth.prefer_leader = false;
  proto::ClientKind kind;
  kind.value = proto::ClientKind::Cli{std::string(kClientPlatform)};
  settings.auth.client_kind = std::move(kind);
  auto done = co_await run_handshake(party, std::move(settings));
  if (done) {
    NodeConnection connection = party.take_connection();
    connection.daemon_version = done->auth.daemon_version;
    connection.platform = done->auth.platform;
    co_return std::move(connection);
  }
  const HandshakeFailure& failure = done.error();
  using Step = HandshakeFailure::Step;
  switch (failure.step) {
    case Step::dial:
    case Step::second_dial:
      co_return dial_error(failure.dial);
    case Step::no_key:
      co_return Error{fmt::format("the TLS dial to {} returned no node identity", address)};
    case Step::unchecked_pin:
      co_return Error{unchecked_pin_message(address, *pin, where)};
    // Reached only for a pin with a non-empty source, since the party allows a second dial for a
    // recorded one, so the sentence can end in pin->source.
    case Step::identity_refused:
      co_return Error{
          fmt::format("{} presented identity {}, not the identity {} {}. Nothing was sent.",
                      address, identity::identity_fingerprint(failure.presented),
                      identity::identity_fingerprint(pin->key), pin->source)};
    case Step::proof:
      co_return proof_error(failure.proof, token, failure.presented, address);
    case Step::identity_changed:
      co_return Error{unproven_identity_message(address, failure.presented, pin->key,
                                                files::path_utf8(where.known_nodes_path))};
    case Step::auth:
      break;
  }
  // Step::auth is the one step that leaves the switch without returning its own error.
  co_return auth_error(failure.auth, options.reply_timeout);
}

}  // namespace korvel::node
