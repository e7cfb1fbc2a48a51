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
#include <set>
#include <vector>

#include "net/accept.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "testnode/sessions.h"
#include "util/client_auth.h"
#include "util/frames.h"

namespace korvel::testnode {

namespace asio = boost::asio;
using asio::ip::tcp;
using proto::ClientMessage;
using proto::ServerMessage;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kHandshakeLimit{15};
// How long a closing connection waits for the peer's close frame.
constexpr std::chrono::seconds kCloseLimit{2};

// Failures inside the node's coroutines are bugs of the node; they should end the program
// loudly rather than vanish.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

json::Timestamp now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return json::Timestamp{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000u};
}

// A version 4 UUID.
Result<json::Uuid> random_uuid() {
  auto random = client_auth::random_nonce();
  if (!random) return std::move(random).error();
  json::Uuid uuid;
  std::copy_n(random->begin(), uuid.bytes.size(), uuid.bytes.begin());
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ServerMessage error_message(std::string text) {
  return ServerMessage{ServerMessage::Error{std::move(text)}};
}

ServerMessage session_unknown(const json::Uuid& id) {
  return ServerMessage{ServerMessage::SessionUnknown{id}};
}

// What the node needs of a request before it knows whether to read it as a typed message: its
// tag, and its "request_id" for scripted replies. Requests whose fields the protocol does not
// declare (list_sessions, say) are still answered by their tag.
struct RequestHead {
  std::string tag;
  std::optional<std::string> request_id_json;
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
  RequestHead head{type->as_string(), std::nullopt};
  if (const json::Value* id = object.find("request_id"); id != nullptr && !id->is_null()) {
    head.request_id_json = json::to_compact(*id);
  }
  return head;
}

asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

struct Connection {
  // Set once the WebSocket handshake is done.
  std::optional<net::WebSocket> ws;
  // Ends the connection's coroutine when the node stops.
  asio::cancellation_signal cancel;
  bool authenticated = false;
  std::set<json::Uuid> attached;
  frames::ChunkedMessageReader reader;
  std::uint32_t next_stream_id = 0;
};

// Input to show as a session's output.
struct Echo {
  json::Uuid session;
  std::string bytes;
};

// What the node answers a request with, worked out before anything is sent: GCC 12 destroys
// temporaries of aggregate type twice when they appear in a co_await expression, so the
// coroutines only ever await named values.
struct Answer {
  std::optional<ServerMessage> reply;
  // Sent after the reply: the scrollback that follows attached.
  std::optional<frames::Bytes> frame;
  std::optional<Echo> echo;
};

template <class V>
Answer reply_with(V message) {
  return Answer{ServerMessage{std::move(message)}, std::nullopt, std::nullopt};
}

}  // namespace

class TestNode::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(const asio::any_io_executor& executor, NodeConfig config)
      : config_(std::move(config)), acceptor_(executor) {
    if (config_.tls) presented_key_ = config_.tls->public_key();
  }

  Status<> listen();
  void start_accepting();
  void stop();

  std::uint16_t port() const { return local_.port(); }
  std::string address() const;
  const NodeConfig& config() const { return config_; }

 private:
  // The coroutines hold the node's Impl (`self`, copied into their frames like every parameter)
  // so that it outlives them however the TestNode is dropped.
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self);
  asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Connection> connection,
                              tcp::socket socket);
  asio::awaitable<void> converse(Connection& c);
  // Each handler gives false when the connection should end.
  asio::awaitable<bool> on_text(Connection& c, std::string_view text);
  asio::awaitable<bool> on_binary(Connection& c, std::span<const std::uint8_t> bytes);
  asio::awaitable<bool> play(Connection& c, const std::vector<Reply>& replies,
                             const std::optional<std::string>& request_id_json);
  Answer auth_answer(const Connection& c) const;
  Answer proof_answer(std::string_view text) const;
  // The live model: sessions and their output.
  Answer live_answer(Connection& c, std::string_view tag, std::string_view text);
  asio::awaitable<bool> send(Connection& c, const ServerMessage& message);
  asio::awaitable<bool> send_binary(Connection& c, std::span<const std::uint8_t> bytes);
  // Output of a session to every connection attached to it.
  asio::awaitable<void> echo(const json::Uuid& session, std::string_view bytes);

  bool token_accepted(std::string_view auth_text) const;
  void forget(Connection& c);

  NodeConfig config_;
  tcp::acceptor acceptor_;
  // Kept from listen(), so that it can still be told after the listener has closed.
  tcp::endpoint local_;
  // The key clients see in TLS; the identity proof is bound to it.
  identity::NodeKey presented_key_{};
  SessionStore sessions_;
  std::list<std::shared_ptr<Connection>> connections_;
  bool stopped_ = false;
};

Status<> TestNode::Impl::listen() {
  boost::system::error_code ec;
  const asio::ip::address address = config_.host == "localhost"
                                        ? asio::ip::address(asio::ip::address_v4::loopback())
                                        : asio::ip::make_address(config_.host, ec);
  if (ec) return Error("cannot listen on " + config_.host, "not an IP address");
  const tcp::endpoint endpoint(address, config_.port);
  const std::string where = "listening on " + config_.host + ":" + std::to_string(config_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) local_ = acceptor_.local_endpoint(ec);
  if (ec) return Error(where, ec.message());
  return Unit{};
}

std::string TestNode::Impl::address() const {
  const std::string host = local_.address().to_string();
  const std::string port = std::to_string(local_.port());
  return local_.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

void TestNode::Impl::start_accepting() {
  asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), rethrow);
}

void TestNode::Impl::stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // A copy: connections leave the list as their coroutines end.
  const std::vector<std::shared_ptr<Connection>> open(connections_.begin(), connections_.end());
  for (const auto& c : open) c->cancel.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TestNode::Impl::accept_loop(std::shared_ptr<Impl> self) {
  while (!stopped_) {
    auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
    // An error here means the listener is gone or broken; either way no client can reach it.
    if (ec || stopped_) co_return;
    auto connection = std::make_shared<Connection>();
    connections_.push_back(connection);
    asio::co_spawn(acceptor_.get_executor(), serve(self, connection, std::move(socket)),
                   asio::bind_cancellation_slot(connection->cancel.slot(), rethrow));
  }
}

asio::awaitable<void> TestNode::Impl::serve(std::shared_ptr<Impl> /*self*/,
                                            std::shared_ptr<Connection> connection,
                                            tcp::socket socket) {
  // Stopping shows up as failed operations, handled like any other end of the connection.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ws = co_await net::accept_node_websocket(std::move(socket), config_.tls, kHandshakeLimit);
  if (ws) {
    connection->ws.emplace(std::move(*ws));
    co_await converse(*connection);
    co_await connection->ws->close(kCloseLimit);
  }
  forget(*connection);
  connections_.remove(connection);
}

asio::awaitable<void> TestNode::Impl::converse(Connection& c) {
  while (!co_await cancelled()) {
    auto message = co_await c.ws->receive();
    if (!message) co_return;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(message->data.data()), message->data.size());
    const bool go_on = message->type == net::MessageType::text ? co_await on_text(c, message->data)
                                                               : co_await on_binary(c, bytes);
    if (!go_on) co_return;
  }
}

asio::awaitable<bool> TestNode::Impl::on_binary(Connection& c,
                                                std::span<const std::uint8_t> bytes) {
  frames::ReadStep step = c.reader.take_binary(bytes);
  if (const auto* text = std::get_if<frames::step::Text>(&step)) {
    co_return co_await on_text(c, text->text());
  }
  if (!std::holds_alternative<frames::step::PassOn>(step) || !c.authenticated) co_return true;
  auto frame = frames::decode_binary_frame(bytes);
  const auto* input = frame ? std::get_if<frames::InputFrame>(&*frame) : nullptr;
  if (input == nullptr) co_return true;
  const json::Uuid session{input->session_id};
  // Input frames have no reply form, so input for a session that does not exist is dropped.
  if (sessions_.find(session) != nullptr) co_await echo(session, as_text(input->bytes));
  co_return true;
}

asio::awaitable<bool> TestNode::Impl::on_text(Connection& c, std::string_view text) {
  auto head = read_request_head(text);
  if (!head) {
    const ServerMessage reply = error_message("invalid request: " + head.error().message);
    co_return co_await send(c, reply);
  }
  const std::string& tag = head->tag;
  const std::vector<Reply>* scripted = config_.fixture.replies_for(tag);

  if (tag == "auth") c.authenticated = token_accepted(text);
  const bool handshake = tag == "auth" || tag == "prove_identity";
  if (!handshake && !c.authenticated) {
    const ServerMessage reply = error_message("not authenticated");
    co_return co_await send(c, reply);
  }
  if (scripted != nullptr) co_return co_await play(c, *scripted, head->request_id_json);

  Answer answer = tag == "auth"             ? auth_answer(c)
                  : tag == "prove_identity" ? proof_answer(text)
                                            : live_answer(c, tag, text);
  if (answer.reply && !co_await send(c, *answer.reply)) co_return false;
  if (answer.frame && !co_await send_binary(c, *answer.frame)) co_return false;
  if (answer.echo) co_await echo(answer.echo->session, answer.echo->bytes);
  co_return true;
}

bool TestNode::Impl::token_accepted(std::string_view auth_text) const {
  auto request = read_client_message(auth_text);
  const auto* auth = request ? std::get_if<ClientMessage::Auth>(&request->value) : nullptr;
  if (auth == nullptr) return false;
  const auto matches = [&](const std::optional<std::string>& token) {
    return token && client_auth::constant_time_text_eq(auth->token, *token);
  };
  // A cluster token opens every member of the cluster; that is what its identity proof is for.
  return client_auth::constant_time_text_eq(auth->token, config_.token) ||
         matches(config_.session_token) || matches(config_.cluster_token);
}

Answer TestNode::Impl::auth_answer(const Connection& c) const {
  ServerMessage::AuthResult result{};
  result.success = c.authenticated;
  if (c.authenticated) {
    result.daemon_version = std::string(kDaemonVersion);
    result.platform = std::string(kPlatform);
    result.node_name = config_.node_name;
  } else {
    result.message = "invalid token";
  }
  return reply_with(std::move(result));
}

Answer TestNode::Impl::proof_answer(std::string_view text) const {
  auto request = read_client_message(text);
  if (!request) return reply_with(error_message("invalid request: " + request.error().to_string()));
  const auto& prove = std::get<ClientMessage::ProveIdentity>(request->value);
  auto nonce = identity::decode_identity_hex(prove.nonce);
  if (!nonce) return reply_with(error_message("invalid nonce: " + nonce.error().message));
  ServerMessage::IdentityProof proof{};
  proof.node_id = config_.node_id;
  proof.node_proof = client_auth::compute_identity_proof(config_.token, presented_key_, *nonce);
  if (config_.cluster_token) {
    proof.cluster_proof =
        client_auth::compute_identity_proof(*config_.cluster_token, presented_key_, *nonce);
  }
  return reply_with(std::move(proof));
}

asio::awaitable<bool> TestNode::Impl::play(Connection& c, const std::vector<Reply>& replies,
                                           const std::optional<std::string>& request_id_json) {
  std::optional<std::string_view> request_id;
  if (request_id_json) request_id = *request_id_json;
  for (const Reply& r : replies) {
    bool sent = true;
    if (const auto* message = std::get_if<reply::Message>(&r)) {
      const std::string text = message->message.render(request_id);
      sent = (co_await c.ws->send_text(text)).ok();
    } else if (const auto* output = std::get_if<reply::BinaryOutput>(&r)) {
      const auto kind =
          output->part ? frames::OutputFrameKind::kOutputPart : frames::OutputFrameKind::kOutput;
      const frames::Bytes frame = frames::build_output_frame(
          kind, output->session_id.bytes, output->seq, {frames::bytes_of(output->data)});
      sent = co_await send_binary(c, frame);
    } else if (const auto* chunked = std::get_if<reply::Chunked>(&r)) {
      const auto* scripted = std::get_if<ScriptedMessage>(&chunked->content);
      const std::string text =
          scripted ? scripted->render(request_id) : std::get<std::string>(chunked->content);
      const std::vector<frames::Bytes> chunks = frames::split_into_chunk_frames(
          c.next_stream_id++, frames::bytes_of(text), chunked->piece_size);
      for (const auto& frame : chunks) {
        if (!(sent = co_await send_binary(c, frame))) break;
      }
    } else if (const auto* raw = std::get_if<reply::RawText>(&r)) {
      sent = (co_await c.ws->send_text(raw->text)).ok();
    } else if (std::holds_alternative<reply::Close>(r)) {
      co_return false;
    } else if (const auto* sleep = std::get_if<reply::Sleep>(&r)) {
      asio::steady_timer timer(c.ws->get_executor(), sleep->duration);
      auto [ec] = co_await timer.async_wait(kNoThrow);
      sent = !ec;
    }
    if (!sent) co_return false;
  }
  co_return true;
}

Answer TestNode::Impl::live_answer(Connection& c, std::string_view tag, std::string_view text) {
  if (tag == "list_sessions") return reply_with(ServerMessage::SessionList{sessions_.list()});
  // A client's sign of life; nodes do not answer it.
  if (tag == "user_active") return {};

  auto request = read_client_message(text);
  if (!request) return reply_with(error_message("invalid request: " + request.error().to_string()));
  const auto& r = request->value;
  if (std::holds_alternative<ClientMessage::Keepalive>(r)) {
    return reply_with(ServerMessage::KeepaliveAck{});
  }
  if (const auto* create = std::get_if<ClientMessage::NewSession>(&r)) {
    auto id = random_uuid();
    if (!id) return reply_with(error_message(id.error().message));
    return reply_with(ServerMessage::SessionCreated{sessions_.create(*create, *id, now())});
  }
  if (const auto* kill = std::get_if<ClientMessage::KillSession>(&r)) {
    if (!sessions_.remove(kill->session_id)) return reply_with(session_unknown(kill->session_id));
    for (const auto& other : connections_) other->attached.erase(kill->session_id);
    return reply_with(ServerMessage::SessionKilled{kill->session_id});
  }
  if (const auto* rename = std::get_if<ClientMessage::RenameSession>(&r)) {
    proto::SessionInfo* session = sessions_.find(rename->session_id);
    if (session == nullptr) return reply_with(session_unknown(rename->session_id));
    session->name = rename->name;
    return reply_with(ServerMessage::SessionUpdated{*session});
  }
  if (const auto* tag_request = std::get_if<ClientMessage::TagSession>(&r)) {
    proto::SessionInfo* session = sessions_.find(tag_request->session_id);
    if (session == nullptr) return reply_with(session_unknown(tag_request->session_id));
    session->tags = tag_request->tags;
    return reply_with(ServerMessage::SessionTagsUpdated{session->id, session->tags});
  }
  if (const auto* attach = std::get_if<ClientMessage::Attach>(&r)) {
    proto::SessionInfo* session = sessions_.find(attach->session_id);
    if (session == nullptr) return reply_with(session_unknown(attach->session_id));
    if (c.attached.insert(session->id).second) ++session->attached_clients;
    Answer answer = reply_with(ServerMessage::Attached{session->id});
    const SessionStore::Scrollback scrollback = sessions_.scrollback(session->id);
    answer.frame = frames::build_output_frame(frames::OutputFrameKind::kOutput, session->id.bytes,
                                              scrollback.seq, {frames::bytes_of(scrollback.bytes)});
    return answer;
  }
  if (const auto* detach = std::get_if<ClientMessage::Detach>(&r)) {
    proto::SessionInfo* session = sessions_.find(detach->session_id);
    if (session == nullptr) return reply_with(session_unknown(detach->session_id));
    if (c.attached.erase(session->id) != 0) --session->attached_clients;
    return reply_with(ServerMessage::Detached{session->id});
  }
  if (const auto* input = std::get_if<ClientMessage::SendInput>(&r)) {
    if (sessions_.find(input->session_id) == nullptr) {
      return reply_with(session_unknown(input->session_id));
    }
    return Answer{{}, {}, Echo{input->session_id, input->input}};
  }
  if (const auto* input = std::get_if<ClientMessage::SendPtyInput>(&r)) {
    if (sessions_.find(input->session_id) == nullptr) {
      return reply_with(session_unknown(input->session_id));
    }
    return Answer{{}, {}, Echo{input->session_id, std::string(as_text(input->data))}};
  }
  return reply_with(
      ServerMessage::UnsupportedRequest{std::string(tag), "not supported by the test node"});
}

asio::awaitable<bool> TestNode::Impl::send(Connection& c, const ServerMessage& message) {
  const std::string text = write_server_message_json(message);
  co_return (co_await c.ws->send_text(text)).ok();
}

asio::awaitable<bool> TestNode::Impl::send_binary(Connection& c,
                                                  std::span<const std::uint8_t> bytes) {
  co_return (co_await c.ws->send_binary(bytes)).ok();
}

asio::awaitable<void> TestNode::Impl::echo(const json::Uuid& session, std::string_view bytes) {
  const std::uint64_t seq = sessions_.append_output(session, bytes, now());
  const frames::Bytes frame = frames::build_output_frame(
      frames::OutputFrameKind::kOutput, session.bytes, seq, {frames::bytes_of(bytes)});
  // A copy: the list changes while the sends wait.
  std::vector<std::shared_ptr<Connection>> targets;
  for (const auto& c : connections_) {
    if (c->ws && c->attached.contains(session)) targets.push_back(c);
  }
  // A peer that has gone away just misses the output; its own coroutine sees the failure.
  for (const auto& target : targets) co_await target->ws->send_binary(frame);
}

void TestNode::Impl::forget(Connection& c) {
  for (const json::Uuid& id : c.attached) {
    if (proto::SessionInfo* session = sessions_.find(id)) --session->attached_clients;
  }
  c.attached.clear();
}

// ---- TestNode ----

Result<TestNode> TestNode::start(const asio::any_io_executor& executor, NodeConfig config) {
  if (config.node_id.empty()) {
    auto id = random_uuid();
    if (!id) return std::move(id).error();
    config.node_id = json::to_string(*id);
  }
  auto impl = std::make_shared<Impl>(executor, std::move(config));
  if (auto listening = impl->listen(); !listening) return std::move(listening).error();
  impl->start_accepting();
  return TestNode(std::move(impl));
}

TestNode::TestNode(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestNode::TestNode(TestNode&&) noexcept = default;

TestNode& TestNode::operator=(TestNode&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

TestNode::~TestNode() {
  if (impl_) impl_->stop();
}

std::uint16_t TestNode::port() const {
  return impl_->port();
}

std::string TestNode::address() const {
  return impl_->address();
}

std::optional<identity::NodeKey> TestNode::identity() const {
  if (!impl_->config().tls) return std::nullopt;
  return impl_->config().tls->public_key();
}

const std::string& TestNode::node_id() const {
  return impl_->config().node_id;
}

void TestNode::stop() {
  impl_->stop();
}

}  // namespace korvel::testnode
