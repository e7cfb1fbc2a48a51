/*
 * Runs the node: it accepts WebSocket and tunnel connections and gives each a coroutine that reads
 * messages and answers them from the fixture or, failing that, from the live session model.
 * accept_loop or the tunnel callback lists a Connection and spawns serve or serve_tunnel; both run
 * converse, which passes each message to on_text or on_binary. Most answers are worked out as
 * values and then sent by deliver. Sessions, connections and call counts are shared without a
 * lock, so the executor must run one handler at a time. Listening comes before opening the tunnel,
 * which comes before accepting.
 */
#include "testnode/node.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "identity/client_auth.h"
#include "net/accept.h"
#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "testnode/answer.h"
#include "testnode/node_replies.h"
#include "testnode/pairing.h"
#include "testnode/session_replies.h"
#include "testnode/sessions.h"
#include "testnode/stamps.h"
#include "testnode/tunnel_injector.h"
#include "tunnel/frame.h"
#include "tunnel/message_channel.h"
#include "tunnel/pump.h"
#include "tunnel/quic/alpn.h"
#include "tunnel/quic/endpoint.h"

namespace korvel::testnode {

namespace asio = boost::asio;
using asio::ip::tcp;
using proto::ClientMessage;
using proto::ServerMessage;

namespace {

// Bounds the accept step in serve. converse has no limit of its own, so an idle client stays
// connected.
constexpr std::chrono::seconds kHandshakeLimit{15};
// How long a closing connection waits for the peer's close frame.
constexpr std::chrono::seconds kCloseLimit{2};
// How long the listener rests after a failed accept (no descriptor free, say) before it tries
// again.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Failures inside the node's coroutines are bugs of the node; they should end the program
// loudly rather than vanish.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// A view, not a copy: the bytes must outlive the text.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ServerMessage error_message(std::string text) {
  return ServerMessage{ServerMessage::Error{std::move(text)}};
}

// What the node needs of a request before it knows whether to read it as a typed message: its
// tag, and the whole request as a JSON object for the fixture's choices and fill-ins.
struct RequestHead {
  std::string tag;
  json::Value request;
};

Result<RequestHead> read_request_head(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return make_error(value.error().to_string());
  if (value->kind() != json::Kind::Object) return make_error("a request must be a JSON object");
  const json::Object& object = value->as_object();
  const json::Value* type = object.find("type");
  if (type == nullptr || type->kind() != json::Kind::String) {
    return make_error("a request needs a \"type\" text");
  }
  // Copied before the value is moved below, because `type` points into that value.
  std::string tag = type->as_string();
  return RequestHead{std::move(tag), std::move(*value)};
}

// The coroutines here switch off throwing on cancellation, so a loop has to ask. A nested
// coroutine can do the asking because awaitables under one co_spawn share their cancellation
// state.
asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// One client, held by the node's list, by its own coroutine and by any push or delivery in
// progress, so it can outlive its place in the list. `ws` is empty before the handshake and again
// after a tunnel connection ends.
struct Connection {
  // Set once the WebSocket handshake is done.
  std::optional<net::WebSocket> ws;
  // Ends the connection's coroutine when the node stops.
  asio::cancellation_signal cancel;
  // Follows the latest auth request: a wrong token later on turns it off again, while `counted`
  // stays set.
  bool authenticated = false;
  bool counted = false;  // among the connections that authenticated
  std::set<json::Uuid> attached;
  frames::ChunkedMessageReader reader;
  std::uint32_t next_stream_id = 0;
  PairingState pairing;
  // The key the client saw: the TLS key (zeros on plain WebSocket), or the tunnel endpoint id.
  identity::NodeKey presented{};
  // On a tunnel connection: where raw frames go.
  std::shared_ptr<FrameInjector> injector;
};

// The application protocols a node's tunnel endpoint accepts, the client tunnel first.
const std::vector<std::string> kTunnelAlpns = {
    std::string(tunnel::kTunnelAlpn), std::string(tunnel::kPeerAlpn),
    std::string(tunnel::kWebRelayAlpn), std::string(tunnel::kWebRelayHttpAlpn)};

// The requests a client may make before it has authenticated; on_text refuses any other tag until
// then.
bool is_handshake(std::string_view tag) {
  return tag == "auth" || tag == "prove_identity" || tag == "pair_start" || tag == "pair_proof";
}

template <class V>
Answer reply_with(V message) {
  return reply_message(ServerMessage{std::move(message)});
}

}  // namespace

class TestNode::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // The acceptor only gets its executor here; listen() opens it. Without TLS the presented key
  // stays all zeros.
  Impl(const asio::any_io_executor& executor, NodeConfig config)
      : config_(std::move(config)), acceptor_(executor) {
    if (config_.tls) presented_key_ = config_.tls->public_key();
  }

  Status<> listen();
  Status<> open_tunnel();
  asio::awaitable<Status<>> register_tunnel(std::chrono::milliseconds limit);
  std::optional<identity::NodeKey> tunnel_id() const {
    if (!tunnel_) return std::nullopt;
    return tunnel_->id();
  }
  void start_accepting();
  void stop();
  asio::awaitable<void> push(std::shared_ptr<Impl> self, const Reply& reply);

  std::uint16_t port() const { return local_.port(); }
  std::string address() const;
  const NodeConfig& config() const { return config_; }

 private:
  // The coroutines hold the node's Impl (`self`, copied into their frames like every parameter)
  // so that it outlives them however the TestNode is dropped.
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self);
  asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Connection> connection,
                              tcp::socket socket);
  asio::awaitable<void> serve_tunnel(std::shared_ptr<Impl> self,
                                     std::shared_ptr<Connection> connection,
                                     tunnel::quic::StreamPair stream);
  asio::awaitable<void> converse(Connection& c);
  // Each handler gives false when the connection should end.
  asio::awaitable<bool> on_text(Connection& c, std::string_view text);
  asio::awaitable<bool> on_binary(Connection& c, std::span<const std::uint8_t> bytes);
  // Sends a fixture's list in order and stops at the first reply that ends the connection.
  asio::awaitable<bool> play(Connection& c, const std::vector<Reply>& replies,
                             const json::Value& request);
  // False when the connection should end. `request` is null for a pushed reply.
  asio::awaitable<bool> play_one(Connection& c, const Reply& reply, const json::Value* request);
  asio::awaitable<bool> pair(Connection& c, std::string_view text);
  asio::awaitable<net::HttpAnswer> answer_http_request(net::HttpRequest request);
  Answer auth_answer(const Connection& c) const;
  ServerMessage::AuthResult accepted_auth() const;
  Answer proof_answer(const Connection& c, std::string_view text) const;
  // The live model: sessions and their output, and the node's own configuration.
  Answer live_answer(Connection& c, std::string_view tag, std::string_view text);
  // Answers are worked out before anything is sent: GCC 12 destroys temporaries of aggregate
  // type twice when they appear in a co_await expression, so the coroutines only ever await
  // named values. False when the requester's connection failed.
  asio::awaitable<bool> deliver(Connection& requester, const Answer& answer);
  // The three senders give false when the connection failed, which the callers pass up to converse
  // to end it.
  asio::awaitable<bool> send(Connection& c, const ServerMessage& message);
  asio::awaitable<bool> send_binary(Connection& c, std::span<const std::uint8_t> bytes);
  asio::awaitable<bool> send_delivery(Connection& c, const Delivery& delivery);

  bool token_accepted(std::string_view auth_text) const;
  // The token of an auth request, on the record of tokens (--record-auth).
  void record_auth(std::string_view auth_text) const;
  // Sets whether `c` is authenticated, counting each connection the first time it is.
  void note_authenticated(Connection& c, bool accepted);
  // Takes the connection out of the attached counts of its sessions.
  void forget(Connection& c);

  NodeConfig config_;
  tcp::acceptor acceptor_;
  // Kept from listen(), so that it can still be told after the listener has closed.
  tcp::endpoint local_;
  // The key clients see in TLS; the identity proof is bound to it.
  identity::NodeKey presented_key_{};
  SessionStore sessions_;
  // Holds connections from before their handshake until their coroutine ends, so users of the list
  // must check `ws` before sending.
  std::list<std::shared_ptr<Connection>> connections_;
  // Requests of each type so far, for the fixture's sequences.
  std::map<std::string, std::size_t, std::less<>> calls_;
  // The number given to the connection recorder; the first connection to authenticate is 1.
  std::uint64_t authenticated_connections_ = 0;
  bool stopped_ = false;
  // Null when there is no tunnel key, and again after stop().
  std::unique_ptr<tunnel::quic::QuicEndpoint> tunnel_;
};

Status<> TestNode::Impl::open_tunnel() {
  // Without a tunnel key this is a success with nothing opened, and tunnel_id() then gives none.
  if (!config_.tunnel_key) return Unit{};
  // This Impl owns the endpoint, so a callback that held a strong pointer could keep both alive
  // for good.
  std::weak_ptr<Impl> weak = shared_from_this();
  // Binds to the address and port that listen() found, so listen() must have succeeded first. With
  // a configured port of 0 the tunnel thus gets the number the listener was given; QUIC runs over
  // UDP, so it does not clash with the TCP listener.
  auto endpoint = tunnel::quic::QuicEndpoint::bind_acceptor(
      acceptor_.get_executor(), *config_.tunnel_key, local_.address().to_string(), local_.port(),
      kTunnelAlpns, [weak](tunnel::quic::StreamPair stream) {
        auto self = weak.lock();
        // stop() cancels just the connections listed at that moment, so a stream that arrives
        // later must not start a new one.
        if (!self || self->stopped_) return;
        auto connection = std::make_shared<Connection>();
        connection->presented = self->config_.tunnel_key->public_key();
        self->connections_.push_back(connection);
        asio::co_spawn(self->acceptor_.get_executor(),
                       self->serve_tunnel(self, connection, std::move(stream)),
                       asio::bind_cancellation_slot(connection->cancel.slot(), rethrow));
      });
  if (!endpoint) return with_context("opening the tunnel endpoint", endpoint.error());
  tunnel_ = std::move(*endpoint);
  return Unit{};
}

asio::awaitable<Status<>> TestNode::Impl::register_tunnel(std::chrono::milliseconds limit) {
  // Having no tunnel or no relay counts as success, so callers need not check first.
  if (!tunnel_ || !config_.tunnel_relay) co_return Unit{};
  auto url = tunnel::quic::parse_relay_url(*config_.tunnel_relay);
  if (!url) co_return with_context("invalid tunnel relay URL", url.error());
  // The limit becomes a fixed deadline here.
  co_return co_await tunnel_->register_with_relay(*url, std::chrono::steady_clock::now() + limit);
}

asio::awaitable<void> TestNode::Impl::serve_tunnel(std::shared_ptr<Impl> /*self*/,
                                                   std::shared_ptr<Connection> connection,
                                                   tunnel::quic::StreamPair stream) {
  // Cancellation then shows up as failed operations instead of an exception, so the clean-up after
  // converse still runs.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto injector = std::make_shared<FrameInjector>(std::move(stream.send));
  // Shared by the pump, which sends the ordinary messages through it, and by play_one, which
  // injects raw frames into the same stream.
  connection->injector = injector;
  auto pump =
      tunnel::spawn_tunnel_pump(acceptor_.get_executor(), injector, std::move(stream.receive));
  connection->ws.emplace(tunnel::tunnel_message_channel(std::move(pump), nullptr));
  co_await converse(*connection);
  co_await connection->ws->close(kCloseLimit);
  // push looks at `ws` again before each target, so a push in progress passes over this connection
  // once it is cleared.
  connection->ws.reset();
  connection->injector.reset();
  forget(*connection);
  connections_.remove(connection);
}

Status<> TestNode::Impl::listen() {
  boost::system::error_code ec;
  // "localhost" means the IPv4 loopback address without a name lookup. Other host names fail,
  // since make_address reads only literal addresses.
  const asio::ip::address address = config_.host == "localhost"
                                        ? asio::ip::address(asio::ip::address_v4::loopback())
                                        : asio::ip::make_address(config_.host, ec);
  if (ec) return Error("cannot listen on " + config_.host, "not an IP address");
  const tcp::endpoint endpoint(address, config_.port);
  const std::string where = "listening on " + config_.host + ":" + std::to_string(config_.port);
  // Each step runs only if the one before succeeded, so `ec` keeps the first failure for the
  // message.
  acceptor_.open(endpoint.protocol(), ec);
  // Must come before bind to have an effect; it lets a restarted node take its port again while
  // old connections linger in TIME_WAIT.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Asks the system for the real address: with a configured port of 0, this is where the chosen
  // port becomes known.
  if (!ec) local_ = acceptor_.local_endpoint(ec);
  if (ec) return Error(where, ec.message());
  return Unit{};
}

std::string TestNode::Impl::address() const {
  const std::string host = local_.address().to_string();
  const std::string port = std::to_string(local_.port());
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" and 7000 give
  // "[::1]:7000".
  return local_.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

void TestNode::Impl::start_accepting() {
  // shared_from_this() needs an Impl that a shared_ptr already owns, so this cannot be called from
  // the constructor.
  asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), rethrow);
}

void TestNode::Impl::stop() {
  // Stopping twice is harmless: an explicit stop() is followed by another from the destructor.
  if (stopped_) return;
  // Set before anything is closed, so that accept_loop and the tunnel callback see it when they
  // next run.
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  tunnel_.reset();
  // A copy: connections leave the list as their coroutines end.
  const std::vector<std::shared_ptr<Connection>> open(connections_.begin(), connections_.end());
  // This only asks the coroutines to end; they finish and clean up later, while the executor keeps
  // running.
  for (const auto& c : open) c->cancel.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TestNode::Impl::accept_loop(std::shared_ptr<Impl> self) {
  while (!stopped_) {
    auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
    // Closing the acceptor aborts a pending accept, and an accept begun on a closed one gives
    // bad_descriptor. The flag also covers a socket accepted just as the node stopped, which is
    // dropped here.
    if (stopped_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return;
    }
    if (ec) {
      // Out of descriptors or memory for a moment: the listener is fine, so pause and go on.
      asio::steady_timer pause(acceptor_.get_executor(), kAcceptRetryPause);
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->presented = presented_key_;
    // Listed before the handshake so that stop() can cancel a client still in it; pushes skip it
    // while `ws` is empty.
    connections_.push_back(connection);
    // Not awaited, so a slow handshake or a long conversation does not hold up the next accept.
    asio::co_spawn(acceptor_.get_executor(), serve(self, connection, std::move(socket)),
                   asio::bind_cancellation_slot(connection->cancel.slot(), rethrow));
  }
}

asio::awaitable<void> TestNode::Impl::serve(std::shared_ptr<Impl> /*self*/,
                                            std::shared_ptr<Connection> connection,
                                            tcp::socket socket) {
  // Stopping shows up as failed operations, handled like any other end of the connection.
  co_await asio::this_coro::throw_if_cancelled(false);
  net::AcceptOptions options;
  options.time_limit = kHandshakeLimit;
  options.answer_pings = config_.answer_pings;
  // Capturing `this` is enough because the unnamed self parameter in this coroutine's frame keeps
  // the Impl alive during the accept.
  options.http = [this](const net::HttpRequest& request) { return answer_http_request(request); };
  auto ws = co_await net::accept_node_connection(std::move(socket), config_.tls, options);
  // Accepting can fail, or succeed without a WebSocket; either way only the clean-up below is left
  // to do.
  if (ws && *ws) {
    connection->ws.emplace(std::move(**ws));
    co_await converse(*connection);
    co_await connection->ws->close(kCloseLimit);
  }
  forget(*connection);
  connections_.remove(connection);
}

// Handles one message to its end before reading the next, so answers keep the order of the
// requests. A scripted sleep of 50 ms also holds back this client's next request by 50 ms, but not
// other clients.
asio::awaitable<void> TestNode::Impl::converse(Connection& c) {
  while (!co_await cancelled()) {
    auto message = co_await c.ws->receive();
    // A closed connection, a network failure and a cancelled read all end the conversation here.
    if (!message) co_return;
    // A view into `message`, which stays alive until the handler has finished.
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size());
    const bool go_on = message->type == net::MessageType::text ? co_await on_text(c, message->data)
                                                               : co_await on_binary(c, bytes);
    if (!go_on) co_return;
  }
}

asio::awaitable<bool> TestNode::Impl::on_binary(Connection& c,
                                                std::span<const std::uint8_t> bytes) {
  // The reader joins Chunk frames and gives a Text once a message is complete. That text is
  // handled like any text message, even before authentication, so an auth request may arrive in
  // chunks too.
  frames::ReadStep step = c.reader.take_binary(bytes);
  if (const auto* text = std::get_if<frames::step::Text>(&step)) {
    co_return co_await on_text(c, text->text());
  }
  // Binary frames before authentication are dropped without an answer, whereas on_text answers
  // such requests with an error.
  if (!std::holds_alternative<frames::step::PassOn>(step) || !c.authenticated) co_return true;
  // Recorded before decoding, so a frame that cannot be decoded is on the record as well.
  if (config_.recorder) config_.recorder->binary(bytes);
  auto frame = frames::decode_binary_frame(bytes);
  const auto* input = frame ? std::get_if<frames::InputFrame>(&*frame) : nullptr;
  // Only terminal input is acted on; other frames and undecodable ones leave the connection open.
  if (input == nullptr) co_return true;
  const Answer answer =
      answer_terminal_input(sessions_, json::Uuid{input->session_id}, as_text(input->bytes));
  co_return co_await deliver(c, answer);
}

// The order of the steps matters: record, parse, judge the token, refuse strangers, ask the
// fixture, and only then answer from the live model. A request that cannot be read gets an error
// message and the connection goes on.
asio::awaitable<bool> TestNode::Impl::on_text(Connection& c, std::string_view text) {
  // The flag still has its value from before this message, so the first successful auth is not
  // recorded here, but a repeated one is.
  if (c.authenticated && config_.recorder) config_.recorder->text(text);
  auto head = read_request_head(text);
  if (!head) {
    const ServerMessage reply = error_message("invalid request: " + head.error().message);
    co_return co_await send(c, reply);
  }
  const std::string& tag = head->tag;

  // The token is judged before the fixture is asked, so a scripted auth reply changes what the
  // client is told and not what it may do. With a wrong token and a scripted success, the next
  // ordinary request still gets "not authenticated".
  if (tag == "auth") {
    record_auth(text);
    note_authenticated(c, token_accepted(text));
  }
  // Refused requests return before the count below, so they do not use up a step of a fixture's
  // sequence.
  if (!is_handshake(tag) && !c.authenticated) {
    const ServerMessage reply = error_message("not authenticated");
    co_return co_await send(c, reply);
  }
  // The count starts at 0 and is raised after its value is passed, so the first request of a type
  // gets call 0 and the second call 1. It rises for unscripted types too.
  const Choice choice = config_.fixture.choose(tag, head->request, calls_[tag]++);
  if (choice.kind == Choice::Kind::no_reply) co_return true;
  if (choice.kind == Choice::Kind::replies)
    co_return co_await play(c, *choice.replies, head->request);
  if (tag == "pair_start" || tag == "pair_proof") co_return co_await pair(c, text);

  const Answer answer = tag == "auth"             ? auth_answer(c)
                        : tag == "prove_identity" ? proof_answer(c, text)
                                                  : live_answer(c, tag, text);
  co_return co_await deliver(c, answer);
}

// A connection that sends a right, a wrong and again a right token is counted once, but its
// `authenticated` goes on, off and on.
void TestNode::Impl::note_authenticated(Connection& c, bool accepted) {
  if (accepted && !c.counted) {
    c.counted = true;
    ++authenticated_connections_;
    if (config_.connection_recorder) {
      config_.connection_recorder->authenticated(authenticated_connections_);
    }
  }
  c.authenticated = accepted;
}

// Called before the token is judged, so wrong tokens are recorded too; a request that does not
// read as an auth message is left out.
void TestNode::Impl::record_auth(std::string_view auth_text) const {
  if (!config_.auth_recorder) return;
  auto request = read_client_message(auth_text);
  const auto* auth = request ? request->get_if<ClientMessage::Auth>() : nullptr;
  if (auth != nullptr) config_.auth_recorder->auth(auth->token);
}

bool TestNode::Impl::token_accepted(std::string_view auth_text) const {
  auto request = read_client_message(auth_text);
  const auto* auth = request ? request->get_if<ClientMessage::Auth>() : nullptr;
  if (auth == nullptr) return false;
  // An unset token matches nothing.
  const auto matches = [&](const std::optional<std::string>& token) {
    return token && client_auth::constant_time_text_eq(auth->token, *token);
  };
  // A cluster token opens every member of the cluster; that is what its identity proof is for.
  return client_auth::constant_time_text_eq(auth->token, config_.token) ||
         matches(config_.session_token) || matches(config_.cluster_token);
}

// Used for both a plain auth and a completed pairing, so the client learns the same facts about
// the node either way.
ServerMessage::AuthResult TestNode::Impl::accepted_auth() const {
  ServerMessage::AuthResult result{};
  result.success = true;
  result.daemon_version = std::string(kDaemonVersion);
  result.platform = std::string(kPlatform);
  result.node_name = config_.node_name;
  return result;
}

// Does not look at the token itself: on_text must have called note_authenticated for this request
// first.
Answer TestNode::Impl::auth_answer(const Connection& c) const {
  if (c.authenticated) return reply_with(accepted_auth());
  ServerMessage::AuthResult result{};
  result.success = false;
  result.message = "invalid token";
  return reply_with(std::move(result));
}

asio::awaitable<bool> TestNode::Impl::pair(Connection& c, std::string_view text) {
  auto request = read_client_message(text);
  if (!request) {
    const ServerMessage reply = error_message("invalid request: " + request.error().to_string());
    co_return co_await send(c, reply);
  }
  PairingStep step;
  if (const auto* start = request->get_if<ClientMessage::PairStart>()) {
    // The pairing state lives in the connection, so a proof is checked against the start made on
    // the same connection.
    step = answer_pair_start(config_.pairing, c.pairing, *start);
  } else {
    // on_text sends only pair_start and pair_proof here, so what is not a start is read as a proof
    // without a further check.
    const PairingCredentials credentials{config_.node_id, config_.token, config_.cluster_token};
    step = answer_pair_proof(config_.pairing, c.pairing, request->get<ClientMessage::PairProof>(),
                             c.presented, credentials, accepted_auth(), config_.pairing_fault);
  }
  // Done before the replies go out, so the connection counts as authenticated even if sending one
  // of them fails.
  if (step.paired) note_authenticated(c, true);
  for (const ServerMessage& reply : step.replies) {
    if (!co_await send(c, reply)) co_return false;
  }
  co_return true;
}

// The request is taken by value because this coroutine may still be waiting on the identify delay
// when the caller's reference has ended.
asio::awaitable<net::HttpAnswer> TestNode::Impl::answer_http_request(net::HttpRequest request) {
  if (config_.recorder) config_.recorder->http(request.method, request.target);
  co_return co_await answer_http(config_.http, request);
}

// Answered without authentication, so a client can check the node before giving it a token. The
// proof covers the token, the key this client saw and the client's nonce, so one made for another
// key or nonce does not fit.
Answer TestNode::Impl::proof_answer(const Connection& c, std::string_view text) const {
  auto request = read_client_message(text);
  if (!request) return reply_error("invalid request: " + request.error().to_string());
  // Relies on the tag having been "prove_identity".
  const auto& prove = request->get<ClientMessage::ProveIdentity>();
  // Read with the decoder for identity keys, so a nonce must have the same hex form as a key.
  auto nonce = identity::decode_identity_hex(prove.nonce);
  if (!nonce) return reply_error("invalid nonce: " + nonce.error().message);
  ServerMessage::IdentityProof proof{};
  proof.node_id = config_.node_id;
  proof.node_proof = client_auth::compute_identity_proof(config_.token, c.presented, *nonce);
  // Without a cluster token the field stays unset, and the client gets the node's proof alone.
  if (config_.cluster_token) {
    proof.cluster_proof =
        client_auth::compute_identity_proof(*config_.cluster_token, c.presented, *nonce);
  }
  return reply_with(std::move(proof));
}

asio::awaitable<bool> TestNode::Impl::play(Connection& c, const std::vector<Reply>& replies,
                                           const json::Value& request) {
  for (const Reply& r : replies) {
    if (!co_await play_one(c, r, &request)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> TestNode::Impl::play_one(Connection& c, const Reply& r,
                                               const json::Value* request) {
  if (const auto* message = std::get_if<reply::Message>(&r)) {
    const std::string text = message->message.render(request);
    co_return (co_await c.ws->send_text(text)).ok();
  }
  if (const auto* output = std::get_if<reply::BinaryOutput>(&r)) {
    const auto kind =
        output->part ? frames::OutputFrameKind::kOutputPart : frames::OutputFrameKind::kOutput;
    const frames::Bytes frame = frames::build_output_frame(
        kind, output->session_id.bytes, output->seq, {frames::bytes_of(output->data)});
    co_return co_await send_binary(c, frame);
  }
  if (const auto* chunked = std::get_if<reply::Chunked>(&r)) {
    const auto* scripted = std::get_if<ScriptedMessage>(&chunked->content);
    const std::string text =
        scripted ? scripted->render(request) : std::get<std::string>(chunked->content);
    // Each chunked reply takes the next stream id of its connection, which keeps its pieces apart
    // from those of another. A text of 40 bytes with a piece size of 16 goes out as 16, 16 and 8.
    const std::vector<frames::Bytes> chunks = frames::split_into_chunk_frames(
        c.next_stream_id++, frames::bytes_of(text), chunked->piece_size);
    for (const auto& frame : chunks) {
      if (!co_await send_binary(c, frame)) co_return false;
    }
    co_return true;
  }
  if (const auto* raw = std::get_if<reply::RawText>(&r)) {
    co_return (co_await c.ws->send_text(raw->text)).ok();
  }
  if (const auto* frame = std::get_if<reply::TunnelFrame>(&r)) {
    // A WebSocket connection has no injector; the reply counts as played and the next one follows.
    if (!c.injector) co_return true;
    // The header announces the scripted length, not the payload's size: length 10 with a 3-byte
    // payload leaves the peer waiting for 7 more bytes.
    const auto header = tunnel::tunnel_frame_header(frame->tag, frame->length);
    std::string bytes(header.begin(), header.end());
    bytes += frame->payload;
    // A pointer of its own, because serve_tunnel may reset the connection's while a pushed frame
    // is still being sent.
    auto injector = c.injector;
    co_return co_await injector->inject(std::move(bytes));
  }
  if (const auto* sleep = std::get_if<reply::Sleep>(&r)) {
    asio::steady_timer timer(c.ws->get_executor(), sleep->duration);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    // A cancelled sleep ends the conversation, so stopping the node does not wait for a long
    // pause.
    co_return !ec;
  }
  // Close: the conversation ends, and with it the connection, cleanly unless it is dropped here.
  if (std::get<reply::Close>(r).form == reply::CloseForm::drop) c.ws->close_now();
  // For a fixture's reply this ends converse, and the caller's ws->close then does the closing
  // handshake. For a pushed one, push cancels the connection's coroutine.
  co_return false;
}

// Plays one reply to the connections that are authenticated when it starts, one after the other.
// `reply` is a reference, so the caller must keep it alive until the push has finished.
asio::awaitable<void> TestNode::Impl::push(std::shared_ptr<Impl> /*self*/, const Reply& reply) {
  // Handled once for the whole push; through play_one the pause would be repeated for each
  // connection.
  if (const auto* sleep = std::get_if<reply::Sleep>(&reply)) {
    asio::steady_timer timer(acceptor_.get_executor(), sleep->duration);
    co_await timer.async_wait(kNoThrow);
    co_return;
  }
  // A copy: connections come and go while the sends wait.
  std::vector<std::shared_ptr<Connection>> targets;
  for (const auto& c : connections_) {
    if (c->ws && c->authenticated) targets.push_back(c);
  }
  const auto* close = std::get_if<reply::Close>(&reply);
  for (const auto& c : targets) {
    // Checked again because a tunnel connection may have ended while an earlier target was being
    // served.
    if (!c->ws) continue;
    if (close != nullptr && close->form == reply::CloseForm::clean) {
      // The close frame goes out beside the conversation's pending read, which then ends with
      // the client's close frame.
      co_await c->ws->close(kCloseLimit);
      continue;
    }
    // This runs outside the connection's own coroutine, so returning false would not end it; the
    // cancel signal does.
    if (!co_await play_one(*c, reply, nullptr)) c->cancel.emit(asio::cancellation_type::terminal);
  }
}

// Tries the session requests first, then the questions about the node, and names the tag as
// unsupported when neither takes it. An empty Answer means that nothing is sent.
Answer TestNode::Impl::live_answer(Connection& c, std::string_view tag, std::string_view text) {
  auto request = read_client_message(text);
  if (!request) return reply_error("invalid request: " + request.error().to_string());
  // A client's sign of life; nodes do not answer it.
  if (request->holds<ClientMessage::UserActive>()) return {};
  if (request->holds<ClientMessage::Keepalive>()) {
    return reply_with(ServerMessage::KeepaliveAck{});
  }
  // Gives none when the request is not about sessions. It is handed this connection's attached
  // set, which deliver later uses to find the watchers.
  if (auto answer = answer_session_request(sessions_, c.attached, *request)) {
    return std::move(*answer);
  }
  const NodeFacts facts{config_.node_id, presented_key_, port()};
  if (auto answer = answer_node_request(facts, *request)) return std::move(*answer);
  return reply_with(ServerMessage::UnsupportedRequest{
      std::string(tag), std::string(tag) + " is not supported by the test node"});
}

asio::awaitable<bool> TestNode::Impl::deliver(Connection& requester, const Answer& answer) {
  for (const Delivery& delivery : answer.deliveries) {
    // An audience of `requester` reaches the requester alone, and `watchers` reaches the attached
    // connections, the requester only if it is one of them. The remaining case reaches both, and
    // the flag keeps an attached requester from getting the message twice.
    bool to_requester = delivery.audience != Audience::watchers;
    // Copies: the list changes while the sends wait.
    std::vector<std::shared_ptr<Connection>> watchers;
    if (delivery.audience != Audience::requester) {
      for (const auto& c : connections_) {
        if (!c->ws || !c->attached.contains(delivery.session)) continue;
        if (c.get() == &requester) {
          to_requester = true;
        } else {
          watchers.push_back(c);
        }
      }
    }
    // The requester is served before the watchers, and its failure also gives up the deliveries
    // that follow.
    if (to_requester && !co_await send_delivery(requester, delivery)) co_return false;
    // A watcher that has gone away just misses it; its own coroutine sees the failure.
    for (const auto& watcher : watchers) co_await send_delivery(*watcher, delivery);
  }
  // Done after the last delivery, because the watchers are found by their attached sets and must
  // still get the messages about the session's end.
  if (answer.ended) {
    for (const auto& c : connections_) c->attached.erase(*answer.ended);
  }
  co_return true;
}

asio::awaitable<bool> TestNode::Impl::send_delivery(Connection& c, const Delivery& delivery) {
  if (const auto* message = std::get_if<ServerMessage>(&delivery.message)) {
    co_return co_await send(c, *message);
  }
  co_return co_await send_binary(c, std::get<frames::Bytes>(delivery.message));
}

asio::awaitable<bool> TestNode::Impl::send(Connection& c, const ServerMessage& message) {
  const std::string text = write_server_message_json(message);
  co_return (co_await c.ws->send_text(text)).ok();
}

asio::awaitable<bool> TestNode::Impl::send_binary(Connection& c,
                                                  std::span<const std::uint8_t> bytes) {
  co_return (co_await c.ws->send_binary(bytes)).ok();
}

// A session that no longer exists is skipped. Clearing the set makes a second call do nothing, so
// no count is lowered twice.
void TestNode::Impl::forget(Connection& c) {
  for (const json::Uuid& id : c.attached) {
    if (proto::SessionInfo* session = sessions_.find(id)) --session->attached_clients;
  }
  c.attached.clear();
}

// ---- TestNode ----

Result<TestNode> TestNode::start(const asio::any_io_executor& executor, NodeConfig config) {
  // An empty id is replaced by a random one, so node_id() differs from run to run unless the
  // config sets it.
  if (config.node_id.empty()) {
    KORVEL_ASSIGN_OR_RETURN(auto id, random_uuid());
    config.node_id = json::to_string(id);
  }
  // Both HTTP fields are overwritten whatever the caller put there, so HTTP and WebSocket clients
  // see the same token and key.
  config.http.token = config.token;
  // Two hex digits for each key byte, so the zeros are as long as a real key.
  config.http.identity_hex = config.tls ? identity::encode_identity_hex(config.tls->public_key())
                                        : std::string(2 * identity::kKeySize, '0');
  auto impl = std::make_shared<Impl>(executor, std::move(config));
  KORVEL_TRY(impl->listen());
  KORVEL_TRY(impl->open_tunnel());
  // Accepting starts last, so a failed listen or tunnel returns its error before any accept
  // coroutine holds the Impl.
  impl->start_accepting();
  return TestNode(std::move(impl));
}

TestNode::TestNode(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Leaves the source without an Impl, which is why the destructor checks for null.
TestNode::TestNode(TestNode&&) noexcept = default;

TestNode& TestNode::operator=(TestNode&& other) noexcept {
  if (this != &other) {
    // Dropping the pointer would not end the old node, because its coroutines hold the Impl too;
    // it has to be stopped.
    if (impl_) impl_->stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

TestNode::~TestNode() {
  if (impl_) impl_->stop();
}

// Still right after stop(), as the address was kept from listen(). This and the calls below need a
// node that has not been moved from.
std::uint16_t TestNode::port() const {
  return impl_->port();
}

std::string TestNode::address() const {
  return impl_->address();
}

// None without TLS, although the node then still uses an all-zero key in its proofs.
std::optional<identity::NodeKey> TestNode::identity() const {
  if (!impl_->config().tls) return std::nullopt;
  return impl_->config().tls->public_key();
}

std::optional<identity::NodeKey> TestNode::tunnel_id() const {
  return impl_->tunnel_id();
}

asio::awaitable<Status<>> TestNode::register_tunnel(std::chrono::milliseconds limit) {
  co_return co_await impl_->register_tunnel(limit);
}

const std::string& TestNode::node_id() const {
  return impl_->config().node_id;
}

void TestNode::stop() {
  impl_->stop();
}

asio::awaitable<void> TestNode::push(const Reply& reply) {
  // Passing the pointer along keeps the Impl alive if the TestNode is dropped during the push.
  co_await impl_->push(impl_, reply);
}

}  // namespace korvel::testnode
