#pragma once

// One open route to a node, before and after authentication: the desktop's side of the node
// client's handshake. It dials a WebSocket route (or takes a tunnel route already open), gives
// each step its limit of 8 seconds and its own request, and words each failure as the desktop
// does, with the kinds the route race tells apart.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "identity/identity.h"
#include "net/dial.h"
#include "net/websocket.h"
#include "node/handshake_steps.h"
#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/messages.h"

namespace korvel::app {
class AppLog;
}

namespace korvel::app::conn {

inline constexpr std::chrono::seconds kDialLimit{8};
inline constexpr std::chrono::seconds kAuthStepLimit{8};

enum class RouteKind { plain, tls, tunnel };
// "Plain", "Tls", "Tunnel": how the logs name it.
std::string_view route_kind_log_name(RouteKind kind);
// "plain", "tls", "tunnel": how the front end reads it.
std::string_view route_kind_name(RouteKind kind);

// An open connection that nothing has been read from yet but the handshakes, with the reading
// stage that every incoming message passes through.
struct RawConnection {
  std::shared_ptr<net::WebSocket> socket;
  std::shared_ptr<frames::ChunkedMessageReader> frames;
};

// The node presented a key other than the pinned one and could not prove it holds the token.
struct IdentityChanged {
  std::string address;
  identity::NodeKey expected{};
  identity::NodeKey presented{};
  std::string text() const;
};

// Why a route attempt failed, with the kinds the race tells apart.
struct RouteError {
  enum class Kind { other, identity_changed, auth_refused, identity_mismatch };
  Kind kind = Kind::other;
  std::string message;                        // the outermost message
  std::string cause;                          // what lies under it; may be empty
  std::optional<IdentityChanged> refusal;     // for identity_changed
  identity::NodeKey expected{}, presented{};  // for identity_mismatch

  std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
  static RouteError plain(std::string message, std::string cause = {}) {
    return RouteError{Kind::other, std::move(message), std::move(cause), std::nullopt, {}, {}};
  }
};

struct ConnectedRoute {
  RawConnection connection;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> cluster_token;
  std::optional<std::string> connection_id;
  std::optional<std::string> identity;  // 64 lower-case hex digits
  std::optional<IdentityChanged> identity_refusal;
  bool identity_changed = false;
  RouteKind route = RouteKind::plain;
};

struct DialedRoute {
  RawConnection connection;
  std::optional<identity::NodeKey> presented;
  bool tls = false;
};

// "ws: connecting to {host}:{port}", then the dial under 8 seconds; the socket is tuned after.
boost::asio::awaitable<Result<DialedRoute, RouteError>> dial_route_websocket(
    std::string host, std::uint16_t port, bool force_tls, std::optional<identity::NodeKey> expected,
    AppLog* log);

// Where a WebSocket route is dialed, and the log that names each dial.
struct RouteDial {
  std::string host;
  std::uint16_t port = 0;
  AppLog* log = nullptr;
  // TLS also to a host on this machine (a profile's use_tls, an address written "wss://").
  bool force_tls = false;
};

struct AuthInput {
  RawConnection connection;  // a route already open (a tunnel's), when `dial` is none
  std::optional<RouteDial> dial;
  std::string token;
  std::optional<std::string> client_name;
  std::string label;
  std::optional<identity::NodeKey> presented;  // the key of the route already open
  std::optional<identity::NodeKey> expected;
  RouteKind route = RouteKind::plain;  // of the route already open
};

// The node client's handshake with the desktop's limits (8 seconds a step), request and texts.
// A dialed route that shows a new key is dialed once more without the pin and must prove it knows
// the token. `first_dial` marks the failure of the first dial, which the caller may diagnose.
struct RouteHandshakeError {
  RouteError error;
  bool first_dial = false;
};
boost::asio::awaitable<Result<ConnectedRoute, RouteHandshakeError>> handshake_route(
    AuthInput input);

// The handshake over a route already open.
boost::asio::awaitable<Result<ConnectedRoute, RouteError>> authenticate_route(AuthInput input);

// The client description both handshakes send: the desktop application, its platform and
// version.
proto::ClientKind app_client_kind();

// Reading an unauthenticated connection: the next node message under a deadline.
struct FrameReadFailure {
  enum class Kind { closed, timed_out, transport, invalid };
  Kind kind = Kind::transport;
  std::string detail;
};
boost::asio::awaitable<Result<ServerMessage, FrameReadFailure>> receive_handshake_message(
    RawConnection& connection, std::chrono::steady_clock::time_point deadline);
boost::asio::awaitable<Status<net::WsError>> send_handshake_message(
    RawConnection& connection, const ClientMessage& message,
    std::chrono::steady_clock::time_point deadline);

// A route's connection as the node client's handshake exchanges talk through it.
class RawConnectionLink final : public node::HandshakeLink {
 public:
  explicit RawConnectionLink(RawConnection& connection) : connection_(connection) {}
  boost::asio::awaitable<Status<node::ConnectionError>> send(
      const ClientMessage& message, const node::Deadline& deadline) override;
  boost::asio::awaitable<Result<ServerMessage, node::ConnectionError>> receive(
      const node::Deadline& deadline) override;

 private:
  RawConnection& connection_;
};

}  // namespace korvel::app::conn
