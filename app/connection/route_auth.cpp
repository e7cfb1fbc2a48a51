/*
 * Carries a route through the handshake, from the dial to an authenticated connection, and turns
 * each way it can fail into a RouteError. handshake_route hands node::run_handshake a RouteParty,
 * which opens the route, or passes on one already open, and offers a RawConnectionLink for the
 * messages. The link sends and receives through the two message helpers, which work on the socket
 * and the frame reader of one RawConnection. authenticate_route is the same path with the dial
 * removed, and dial_route_websocket is the dial alone, without any authentication.
 */
#include "app/connection/route_auth.h"

#include <fmt/format.h>

#include "app/log/app_log.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/handshake_flow.h"
#include "protocol/connection.h"

namespace korvel::app::conn {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::client";

// The desktop's texts for a failed authentication; a refused token is told apart for the race.
RouteError auth_route_error(const node::AuthFailure& failure) {
  using node::AuthFailure;
  using node::ConnectionError;
  const ConnectionError& why = failure.connection;
  // A case that breaks out of this switch ends in the general text about an unexpected response at
  // the bottom.
  switch (failure.kind) {
    case AuthFailure::Kind::not_sent:
      if (why.kind == ConnectionError::Kind::timed_out) {
        return RouteError::plain("auth send timed out");
      }
      return RouteError::plain("websocket send error", why.detail);
    case AuthFailure::Kind::no_reply:
      switch (why.kind) {
        case ConnectionError::Kind::timed_out:
          return RouteError::plain("timed out waiting for auth result");
        case ConnectionError::Kind::closed:
          return RouteError::plain("connection closed before auth result");
        case ConnectionError::Kind::invalid_message:
          return RouteError::plain("invalid server message", why.detail);
        // This break leaves only the inner switch, so a transport failure gets the websocket error
        // text just after it.
        case ConnectionError::Kind::transport:
          break;
      }
      return RouteError::plain("websocket error: " + why.detail);
    case AuthFailure::Kind::unexpected:
      break;
    case AuthFailure::Kind::refused: {
      // The reason is text sent by the node, so it is brought to one line before it enters the
      // message; a refusal without a reason reads "unknown".
      RouteError error = RouteError::plain(fmt::format(
          "authentication failed: {}", one_line_text(failure.message.value_or("unknown"))));
      error.kind = RouteError::Kind::auth_refused;
      return error;
    }
  }
  return RouteError::plain("unexpected server response to Auth");
}

// The key-pinning dial of a WebSocket route under 8 seconds, the socket tuned after.
asio::awaitable<Result<DialedRoute, net::DialError>> dial_route(
    const std::string& host, std::uint16_t port, bool force_tls,
    std::optional<identity::NodeKey> expected, AppLog* log) {
  if (log) log->log(LogLevel::info, kTarget, fmt::format("ws: connecting to {}:{}", host, port));
  net::DialTarget target;
  std::string_view bare = host;
  // The dial takes an IPv6 address without brackets: "[::1]" becomes "::1". The size check comes
  // first because front() and back() must not be called on an empty text.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  target.host = std::string(bare);
  target.port = port;
  target.force_tls = force_tls;
  target.pin = expected;
  target.time_limit = kDialLimit;
  KORVEL_CO_ASSIGN_OR_RETURN(auto dialed, co_await net::dial_node_websocket(std::move(target)));
  auto socket = std::make_shared<net::WebSocket>(std::move(dialed.socket));
  // A keystroke goes out at once (no-delay is set by the dial); a dead peer is noticed after
  // half a minute of silence.
  if (auto tuned = socket->set_keep_alive(std::chrono::seconds(30), std::chrono::seconds(10));
      !tuned && log) {
    log->log(LogLevel::debug, kTarget, "ws: failed to set TCP keepalive on client socket",
             {{"error", tuned.error().message}});
  }
  // Each dial gets its own frame reader, so pieces of a message begun on one connection cannot mix
  // with those of another.
  co_return DialedRoute{RawConnection{socket, std::make_shared<frames::ChunkedMessageReader>()},
                        dialed.presented_key, dialed.tls};
}

// Message and cause pass over for every kind of failure; the two keys are filled only for an
// identity mismatch.
RouteError dial_route_error(const net::DialError& e) {
  RouteError error = RouteError::plain(e.message, e.cause);
  if (e.kind == net::DialError::Kind::identity_mismatch) {
    error.kind = RouteError::Kind::identity_mismatch;
    error.expected = e.expected;
    error.presented = e.presented;
  }
  return error;
}

// The desktop's side of the handshake: a WebSocket route it dials, or a route handed over open.
class RouteParty final : public node::HandshakeParty {
 public:
  // Takes the connection out of the input. It is an open one for a route handed over, and is
  // replaced by open() for a route to be dialed.
  explicit RouteParty(AuthInput& input)
      : input_(input), connection_(std::move(input.connection)), link_(connection_) {}

  asio::awaitable<Result<node::OpenedRoute, net::DialError>> open(
      std::optional<identity::NodeKey> pin) override {
    // A route handed over is already open, so the pin is not looked at here: the key the caller
    // supplied is reported as the presented one, and the TLS flag stays false.
    if (!input_.dial) co_return node::OpenedRoute{false, input_.presented};
    const RouteDial& where = *input_.dial;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto dialed, co_await dial_route(where.host, where.port, where.force_tls, pin, where.log));
    // On a second dial this assignment also lets go of the connection the first one left.
    connection_ = std::move(dialed.connection);
    co_return node::OpenedRoute{dialed.tls, dialed.presented};
  }

  node::HandshakeLink& link() override { return link_; }

  std::optional<std::optional<identity::NodeKey>> second_dial_pin(
      const identity::NodeKey&) override {
    const RouteDial& where = *input_.dial;
    if (where.log) {
      where.log->log(LogLevel::info, kTarget,
                     fmt::format("ws: {}:{} presented a new identity; verifying it before sending "
                                 "the token",
                                 where.host, where.port));
    }
    // The outer optional holds a value and the inner one is empty: a second dial is wanted, and
    // open() receives no pin for it. With the old pin the new key would fail the dial again.
    return std::optional<identity::NodeKey>{};
  }

  // Nothing to do at this moment: handshake_route reads the presented key and the identity_changed
  // flag from the handshake's result.
  void proved(const identity::NodeKey&, const std::string&, bool) override {}

  // To be called once, after the handshake has ended, since it leaves the party without a usable
  // connection.
  RawConnection take_connection() { return std::move(connection_); }

 private:
  // A reference, so the input must outlive the party; in handshake_route both live in the same
  // coroutine frame.
  AuthInput& input_;
  // Must stay declared before link_, which is constructed from it: members are initialized in the
  // order of their declaration.
  RawConnection connection_;
  RawConnectionLink link_;
};

// The desktop's texts for a failed handshake; a changed identity and a refused token are told
// apart for the race.
RouteError handshake_route_error(const node::HandshakeFailure& failure, const std::string& label) {
  using Step = node::HandshakeFailure::Step;
  switch (failure.step) {
    // Both dials report through the same field and get the same texts; handshake_route looks at
    // the step itself to tell which one failed.
    case Step::dial:
    case Step::second_dial:
      return dial_route_error(failure.dial);
    case Step::no_key:
      return RouteError::plain(fmt::format("the TLS dial to {} returned no node identity", label));
    case Step::unchecked_pin:
      return RouteError::plain(fmt::format(
          "{} presents no identity on a plain connection, so the identity {} pinned for this node "
          "cannot be checked there. Nothing was sent.",
          label, identity::identity_fingerprint(failure.expected)));
    case Step::proof:
      if (failure.proof.kind == node::ProofFailure::Kind::timed_out) {
        return RouteError::plain("timed out waiting for the node's identity proof");
      }
      return RouteError::plain(failure.proof.error.message, failure.proof.error.cause_text());
    // Both identity failures leave the switch for the shared ending below, which builds the
    // refusal with both keys.
    case Step::identity_refused:
    case Step::identity_changed:
      break;
    case Step::auth:
      return auth_route_error(failure.auth);
  }
  RouteError error;
  // The keys travel in the refusal as values and the message is its text, so a caller can use the
  // identities without parsing the message.
  error.kind = RouteError::Kind::identity_changed;
  error.refusal = IdentityChanged{label, failure.expected, failure.presented};
  error.message = error.refusal->text();
  return error;
}

}  // namespace

// Capitalized names for log lines; route_kind_name gives the lower-case ones. The return after the
// switch only serves a value outside the enumeration.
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

// The text opens with fields split by colons: the expected key, then the presented key, both in
// hex, then the address. The address comes last because it can contain colons itself, as in
// "host:7000", and a space ends it. The sentence after it names the keys the other way round,
// presented first, as fingerprints.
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
  // dial_route takes the host by reference; this coroutine owns the text and stays suspended until
  // the dial ends, so the reference holds.
  auto dialed = co_await dial_route(host, port, force_tls, expected, log);
  if (!dialed) co_return dial_route_error(dialed.error());
  co_return std::move(*dialed);
}

asio::awaitable<Status<net::WsError>> send_handshake_message(RawConnection& connection,
                                                             const ClientMessage& message,
                                                             Clock::time_point deadline) {
  // The text is a local of the coroutine, so it stays alive for the whole send.
  const std::string text = write_client_message_json(message);
  co_return co_await connection.socket->send_text(text, deadline);
}

asio::awaitable<Result<ServerMessage, FrameReadFailure>> receive_handshake_message(
    RawConnection& connection, Clock::time_point deadline) {
  // The deadline is a fixed moment shared by all rounds, so frames that are passed over do not
  // lengthen the wait.
  for (;;) {
    auto received = co_await connection.socket->receive(deadline);
    if (!received) {
      switch (received.error().kind) {
        case net::WsError::Kind::closed:
          co_return FrameReadFailure{FrameReadFailure::Kind::closed, {}};
        case net::WsError::Kind::timed_out:
          co_return FrameReadFailure{FrameReadFailure::Kind::timed_out, {}};
        case net::WsError::Kind::failed:
          break;
      }
      co_return FrameReadFailure{FrameReadFailure::Kind::transport, received.error().message};
    }
    std::string text;
    // A text frame is a whole message. A binary frame goes to the connection's reader, which keeps
    // its state between rounds, and the loop reads on until the reader yields a joined text.
    if (received->type == net::MessageType::text) {
      text = std::move(received->data);
    } else {
      auto step = connection.frames->take_binary(frames::bytes_of(received->data));
      auto* joined = std::get_if<frames::step::Text>(&step);
      if (joined == nullptr) continue;  // frames that are not a message are passed over
      text = std::move(joined->bytes);
    }
    auto message = read_server_message(text);
    // A complete message that cannot be read ends the wait with an error; unlike a frame without a
    // message, it is not skipped.
    if (!message) {
      co_return FrameReadFailure{FrameReadFailure::Kind::invalid, message.error().to_string()};
    }
    co_return std::move(*message);
  }
}

asio::awaitable<Status<node::ConnectionError>> RawConnectionLink::send(
    const ClientMessage& message, const node::Deadline& deadline) {
  using node::ConnectionError;
  // A deadline without a moment becomes the latest time point, which amounts to waiting without a
  // limit.
  auto sent = co_await send_handshake_message(connection_, message,
                                              deadline.at().value_or(Clock::time_point::max()));
  if (sent) co_return Unit{};
  if (sent.error().kind == net::WsError::Kind::timed_out) {
    co_return ConnectionError{ConnectionError::Kind::timed_out, {}, deadline.limit()};
  }
  // A peer that closed during the send lands here too: only a timeout is told apart when sending,
  // while receive() also reports a close by its own kind.
  co_return ConnectionError{ConnectionError::Kind::transport, sent.error().message, {}};
}

asio::awaitable<Result<ServerMessage, node::ConnectionError>> RawConnectionLink::receive(
    const node::Deadline& deadline) {
  using node::ConnectionError;
  auto reply = co_await receive_handshake_message(connection_,
                                                  deadline.at().value_or(Clock::time_point::max()));
  if (reply) co_return std::move(*reply);
  // Each read failure keeps its kind. Only a timeout carries the limit that ran out, and only
  // invalid and transport failures carry a detail.
  switch (reply.error().kind) {
    case FrameReadFailure::Kind::closed:
      co_return ConnectionError{ConnectionError::Kind::closed, {}, {}};
    case FrameReadFailure::Kind::timed_out:
      co_return ConnectionError{ConnectionError::Kind::timed_out, {}, deadline.limit()};
    case FrameReadFailure::Kind::invalid:
      co_return ConnectionError{
          ConnectionError::Kind::invalid_message, std::move(reply.error().detail), {}};
    case FrameReadFailure::Kind::transport:
      break;
  }
  co_return ConnectionError{ConnectionError::Kind::transport, std::move(reply.error().detail), {}};
}

asio::awaitable<Result<ConnectedRoute, RouteHandshakeError>> handshake_route(AuthInput input) {
  // The party refers to input and takes its connection, so the settings below copy the token, pin
  // and name, and input's label remains for the error texts.
  RouteParty party(input);
  node::HandshakeSettings settings;
  settings.token = input.token;
  settings.pin = input.expected;
  // The same limit is given to the proof and to both authentication limits; nothing here bounds
  // their sum.
  settings.proof_limit = kAuthStepLimit;
  settings.auth_limits = node::AuthLimits{kAuthStepLimit, kAuthStepLimit};
  settings.auth.client_name = input.client_name;
  settings.auth.prefer_leader = false;
  settings.auth.client_kind = app_client_kind();
  auto done = co_await node::run_handshake(party, std::move(settings));
  if (!done) {
    // True for the first dial only. When a second dial fails, the node has already presented a key
    // over TLS, so connect_ws_route has no need to ask whether it is one.
    const bool first_dial = done.error().step == node::HandshakeFailure::Step::dial;
    co_return RouteHandshakeError{handshake_route_error(done.error(), input.label), first_dial};
  }
  ConnectedRoute connected;
  connected.connection = party.take_connection();
  connected.daemon_version = done->auth.daemon_version;
  connected.platform = done->auth.platform;
  connected.cluster_token = done->auth.cluster_token;
  connected.connection_id = done->auth.connection_id;
  // A plain connection presents no key, and the identity then keeps its default value.
  if (done->route.presented) {
    connected.identity = identity::encode_identity_hex(*done->route.presented);
  }
  connected.identity_changed = done->identity_changed;
  // A route handed over keeps the kind its caller set, such as tunnel; for a dialed one the
  // handshake's result says whether TLS was used.
  connected.route = !input.dial ? input.route : done->route.tls ? RouteKind::tls : RouteKind::plain;
  co_return connected;
}

asio::awaitable<Result<ConnectedRoute, RouteError>> authenticate_route(AuthInput input) {
  // Without a dial target RouteParty::open() passes on the connection in the input instead of
  // dialing.
  input.dial.reset();
  auto done = co_await handshake_route(std::move(input));
  // The first_dial mark is dropped here, as no dial took place.
  if (!done) co_return std::move(done).error().error;
  co_return std::move(*done);
}

}  // namespace korvel::app::conn
