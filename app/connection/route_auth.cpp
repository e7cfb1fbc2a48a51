#include "app/connection/route_auth.h"

#include <fmt/format.h>

#include "app/log/app_log.h"
#include "core/build_info.h"
#include "identity/client_auth.h"
#include "protocol/connection.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::client";

}  // namespace

std::string_view route_kind_log_name(RouteKind kind) {
  switch (kind) {
    case RouteKind::plain:
      return "Plain";
    case RouteKind::tls:
      return "Tls";
    case RouteKind::tunnel:
      return "Tunnel";
  }
  return "Plain";
}

std::string_view route_kind_name(RouteKind kind) {
  switch (kind) {
    case RouteKind::plain:
      return "plain";
    case RouteKind::tls:
      return "tls";
    case RouteKind::tunnel:
      return "tunnel";
  }
  return "plain";
}

std::string IdentityChanged::text() const {
  return fmt::format(
      "IDENTITY_CHANGED:{}:{}:{} {} now presents identity {} instead of {} and could not prove "
      "it knows this profile's token. Nothing was sent.",
      identity::encode_identity_hex(expected), identity::encode_identity_hex(presented), address,
      address, identity::identity_fingerprint(presented), identity::identity_fingerprint(expected));
}

proto::ClientKind app_client_kind() {
  proto::ClientKind kind;
  proto::ClientKind::App app;
  app.platform = "windows-x64";
  app.app_version = std::string(build_info::kVersion);
  kind.value = std::move(app);
  return kind;
}

asio::awaitable<Result<DialedRoute, RouteError>> dial_route_websocket(
    std::string host, std::uint16_t port, bool force_tls, std::optional<identity::NodeKey> expected,
    AppLog* log) {
  if (log) log->log(LogLevel::info, kTarget, fmt::format("ws: connecting to {}:{}", host, port));
  net::DialTarget target;
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  target.host = std::string(bare);
  target.port = port;
  target.force_tls = force_tls;
  target.pin = expected;
  target.time_limit = kDialLimit;
  auto dialed = co_await net::dial_node_websocket(std::move(target));
  if (!dialed) {
    const net::DialError& e = dialed.error();
    RouteError error = RouteError::plain(e.message, e.cause);
    if (e.kind == net::DialError::Kind::identity_mismatch) {
      error.kind = RouteError::Kind::identity_mismatch;
      error.expected = e.expected;
      error.presented = e.presented;
    }
    co_return error;
  }
  auto socket = std::make_shared<net::WebSocket>(std::move(dialed->socket));
  // A keystroke goes out at once (no-delay is set by the dial); a dead peer is noticed after
  // half a minute of silence.
  if (auto tuned = socket->set_keep_alive(std::chrono::seconds(30), std::chrono::seconds(10));
      !tuned && log) {
    log->log(LogLevel::debug, kTarget, "ws: failed to set TCP keepalive on client socket",
             {{"error", tuned.error().message}});
  }
  co_return DialedRoute{RawConnection{socket, std::make_shared<frames::ChunkedMessageReader>()},
                        dialed->presented_key, dialed->tls};
}

asio::awaitable<Status<net::WsError>> send_handshake_message(RawConnection& connection,
                                                             const ClientMessage& message,
                                                             Clock::time_point deadline) {
  const std::string text = write_client_message_json(message);
  co_return co_await connection.socket->send_text(text, deadline);
}

asio::awaitable<Result<ServerMessage, HandshakeFailure>> receive_handshake_message(
    RawConnection& connection, Clock::time_point deadline) {
  for (;;) {
    auto received = co_await connection.socket->receive(deadline);
    if (!received) {
      switch (received.error().kind) {
        case net::WsError::Kind::closed:
          co_return HandshakeFailure{HandshakeFailure::Kind::closed, {}};
        case net::WsError::Kind::timed_out:
          co_return HandshakeFailure{HandshakeFailure::Kind::timed_out, {}};
        case net::WsError::Kind::failed:
          break;
      }
      co_return HandshakeFailure{HandshakeFailure::Kind::transport, received.error().message};
    }
    std::string text;
    if (received->type == net::MessageType::text) {
      text = std::move(received->data);
    } else {
      auto step = connection.frames->take_binary(frames::bytes_of(received->data));
      auto* joined = std::get_if<frames::step::Text>(&step);
      if (joined == nullptr) continue;  // frames that are not a message are passed over
      text = std::move(joined->bytes);
    }
    auto message = read_server_message(text);
    if (!message) {
      co_return HandshakeFailure{HandshakeFailure::Kind::invalid, message.error().to_string()};
    }
    co_return std::move(*message);
  }
}

asio::awaitable<Result<ConnectedRoute, RouteError>> authenticate_route(AuthInput input) {
  RawConnection& connection = input.connection;
  const bool proof_needed =
      input.presented && !(input.expected && *input.expected == *input.presented);
  const bool identity_differs = proof_needed && input.expected.has_value();
  bool identity_changed = false;
  if (proof_needed) {
    if (input.token.empty()) {
      co_return RouteError::plain("cannot verify a node identity with an empty token");
    }
    const auto deadline = Clock::now() + kAuthStepLimit;
    auto nonce = client_auth::random_nonce();
    if (!nonce) co_return RouteError::plain(nonce.error().message);
    ClientMessage::ProveIdentity prove;
    prove.nonce = identity::encode_identity_hex(*nonce);
    // Named: GCC 12 destroys a temporary with a destructor made inside a co_await twice.
    const ClientMessage prove_request{std::move(prove)};
    auto sent = co_await send_handshake_message(connection, prove_request, deadline);
    if (!sent) {
      if (sent.error().kind == net::WsError::Kind::timed_out) {
        co_return RouteError::plain("timed out waiting for the node's identity proof");
      }
      co_return RouteError::plain("websocket send failed during the handshake",
                                  sent.error().message);
    }
    auto reply = co_await receive_handshake_message(connection, deadline);
    if (!reply) {
      switch (reply.error().kind) {
        case HandshakeFailure::Kind::timed_out:
          co_return RouteError::plain("timed out waiting for the node's identity proof");
        case HandshakeFailure::Kind::closed:
          co_return RouteError::plain("the node closed the connection during the handshake");
        case HandshakeFailure::Kind::invalid:
          co_return RouteError::plain("invalid server message during the handshake",
                                      reply.error().detail);
        case HandshakeFailure::Kind::transport:
          break;
      }
      co_return RouteError::plain("websocket error during the handshake", reply.error().detail);
    }
    const auto* proof = reply->get_if<ServerMessage::IdentityProof>();
    const bool proven = proof != nullptr && client_auth::identity_proof_accepted(
                                                input.token, *input.presented, *nonce,
                                                proof->node_proof, proof->cluster_proof);
    if (!proven) {
      if (identity_differs) {
        RouteError error;
        error.kind = RouteError::Kind::identity_changed;
        error.refusal = IdentityChanged{input.label, *input.expected, *input.presented};
        error.message = error.refusal->text();
        co_return error;
      }
      co_return RouteError::plain(
          client_auth::describe(client_auth::ClientAuthError{client_auth::IdentityUnverified{}}));
    }
    identity_changed = identity_differs;
  }
  std::optional<std::string> identity_text;
  if (input.presented) identity_text = identity::encode_identity_hex(*input.presented);

  ClientMessage::Auth auth;
  auth.token = input.token;
  auth.client_name = input.client_name;
  auth.prefer_leader = false;
  auth.client_kind = app_client_kind();
  const ClientMessage auth_request{std::move(auth)};
  auto sent =
      co_await send_handshake_message(connection, auth_request, Clock::now() + kAuthStepLimit);
  if (!sent) {
    if (sent.error().kind == net::WsError::Kind::timed_out) {
      co_return RouteError::plain("auth send timed out");
    }
    co_return RouteError::plain("websocket send error", sent.error().message);
  }
  auto reply = co_await receive_handshake_message(connection, Clock::now() + kAuthStepLimit);
  if (!reply) {
    switch (reply.error().kind) {
      case HandshakeFailure::Kind::timed_out:
        co_return RouteError::plain("timed out waiting for auth result");
      case HandshakeFailure::Kind::closed:
        co_return RouteError::plain("connection closed before auth result");
      case HandshakeFailure::Kind::invalid:
        co_return RouteError::plain("invalid server message", reply.error().detail);
      case HandshakeFailure::Kind::transport:
        break;
    }
    co_return RouteError::plain("websocket error: " + reply.error().detail);
  }
  auto* result = reply->get_if<ServerMessage::AuthResult>();
  if (result == nullptr) co_return RouteError::plain("unexpected server response to Auth");
  if (!result->success) {
    RouteError error = RouteError::plain(
        fmt::format("authentication failed: {}", result->message.value_or("unknown")));
    error.kind = RouteError::Kind::auth_refused;
    co_return error;
  }
  ConnectedRoute connected;
  connected.connection = std::move(input.connection);
  connected.daemon_version = result->daemon_version;
  connected.platform = result->platform;
  connected.cluster_token = result->cluster_token;
  connected.connection_id = result->connection_id;
  connected.identity = identity_text;
  connected.identity_changed = identity_changed;
  connected.route = input.route;
  co_return connected;
}

}  // namespace korvel::app::conn
