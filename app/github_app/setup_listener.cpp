#include "app/github_app/setup_listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <list>
#include <optional>

#include "app/api/event_sink.h"
#include "app/api/gen/node_events.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/github_app/setup_pages.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "core/asio_helpers.h"
#include "core/secure_random.h"
#include "core/text/utf8.h"
#include "net/cloexec_socket.h"
#include "platform/local_boundary/loopback_listener.h"
#include "protocol/github.h"
#include "protocol/json/text_writer.h"
#include "protocol/messages.h"

namespace korvel::app::github_app {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::minutes kSetupLimit{15};
// The whole request head of a connection, however slowly it arrives.
constexpr std::chrono::seconds kHeadLimit{10};
constexpr std::size_t kReadPiece = 1024;
constexpr std::size_t kMaxHead = 8192;
// Connections served side by side: a browser opens a few; one that stays silent holds only its
// own place, for its own head limit, while the others are served.
constexpr std::size_t kSideBySide = 8;

}  // namespace

// One accepted connection and the limit of its request head.
struct Connection {
  explicit Connection(tcp::socket accepted)
      : socket(std::move(accepted)), head_timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer head_timer;

  void close() {
    boost::system::error_code ignored;
    socket.close(ignored);
    head_timer.cancel();
  }
};

// Owned by the network thread: every member is touched only there.
struct ListenerShared {
  explicit ListenerShared(asio::any_io_executor executor)
      : acceptor(executor), deadline(executor), place_freed(executor) {}
  tcp::acceptor acceptor;
  asio::steady_timer deadline;
  // Wakes the accepting loop when a connection ends while all places are taken.
  asio::steady_timer place_freed;
  std::list<std::shared_ptr<Connection>> connections;
  // What the connections serve, fixed before the first is accepted.
  std::string start_page;
  std::string state;
  std::string own_host;  // "127.0.0.1:PORT"
  std::optional<std::string> code;
  bool ended = false;
  bool stopped = false;
  bool timed_out = false;

  // Stops accepting and closes every connection but `keep`.
  void close_all(const Connection* keep = nullptr) {
    ended = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& connection : connections) {
      if (connection.get() != keep) connection->close();
    }
    deadline.cancel();
    place_freed.cancel();
  }
};

void StopHandle::signal() {
  if (!shared_) return;
  auto shared = std::move(shared_);
  asio::post(shared->acceptor.get_executor(), [shared] {
    shared->stopped = true;
    shared->close_all();
  });
}

namespace {

std::string state_value() {
  auto bytes = crypto::random_uuid_bytes();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void emit_error(EventSink& events, const json::Uuid& account, std::string_view message) {
  std::string payload = "{\"account_id\":";
  json::append_quoted_uuid(payload, account);
  payload += ",\"message\":";
  json::append_string(payload, message);
  payload += ",\"request_id\":null}";
  events.emit(node_events::github_error, "*", payload);
}

// Reads one request head within its limit: none when it is too long, too slow, broken off or not
// UTF-8 (the connection is then closed without an answer).
asio::awaitable<std::optional<std::string>> read_head(Connection& connection) {
  connection.head_timer.expires_after(kHeadLimit);
  connection.head_timer.async_wait([&connection](boost::system::error_code ec) {
    boost::system::error_code ignored;
    if (!ec) connection.socket.close(ignored);
  });
  std::string head;
  char piece[kReadPiece];
  while (true) {
    auto [ec, n] = co_await connection.socket.async_read_some(asio::buffer(piece), kNoThrow);
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    const std::size_t searched = head.size() < 3 ? 0 : head.size() - 3;
    head.append(piece, n);
    // The bound holds for the head through its blank line, wherever a read happens to end.
    if (const std::size_t end = head.find("\r\n\r\n", searched); end != std::string::npos) {
      if (end + 4 > kMaxHead) co_return std::nullopt;
      break;
    }
    if (head.size() > kMaxHead) co_return std::nullopt;
  }
  connection.head_timer.cancel();
  if (!is_valid_utf8(head)) co_return std::nullopt;
  co_return head;
}

asio::awaitable<void> answer(Connection& connection, std::string_view status,
                             std::string_view body) {
  const std::string response = github_app_response(status, body);
  co_await asio::async_write(connection.socket, asio::buffer(response), kNoThrow);
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Answers one connection's request; a redirect with the code ends the listening.
asio::awaitable<void> serve_connection(std::shared_ptr<ListenerShared> shared,
                                       std::shared_ptr<Connection> connection) {
  using Kind = RequestOutcome::Kind;
  auto head = co_await read_head(*connection);
  if (shared->ended) {
    head.reset();
  } else if (head && !names_listener_host(*head, shared->own_host)) {
    co_await answer(*connection, "421 Misdirected Request",
                    render_message_page(kForeignHostMessage));
  } else if (head) {
    const RequestOutcome outcome = classify_github_app_request(*head, shared->state);
    switch (outcome.kind) {
      case Kind::start:
        co_await answer(*connection, "200 OK", shared->start_page);
        break;
      case Kind::code:
        // Only the first redirect counts: the listener closes before the answer is written.
        shared->code = outcome.text;
        shared->close_all(connection.get());
        co_await answer(*connection, "200 OK", render_message_page(kCreatedMessage));
        break;
      case Kind::bad_request:
        co_await answer(*connection, "400 Bad Request", render_message_page(outcome.text));
        break;
      case Kind::not_found:
        co_await answer(*connection, "404 Not Found", render_message_page(kNotFoundMessage));
        break;
    }
  }
  connection->close();
  shared->connections.remove(connection);
  shared->place_freed.cancel();
}

// A connection of another account is answered at once, unread: it takes no place and never waits.
// What it sent before the answer is dropped, so that the close does not reset the connection
// under the answer.
void refuse_other_account(tcp::socket& socket, const Error&) {
  const std::string response =
      github_app_response("403 Forbidden", render_message_page(kOtherAccountMessage));
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  asio::write(socket, asio::buffer(response), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  char dropped[kReadPiece];
  for (std::size_t read = 0; read <= kMaxHead;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(dropped), ec);
    if (ec || n == 0) break;
    read += n;
  }
}

// Accepts connections and serves up to kSideBySide of them at once, until one brings the code or
// accepting stops. Only this account's connections are served.
asio::awaitable<void> accept_connections(std::shared_ptr<ListenerShared> shared) {
  while (!shared->ended) {
    if (shared->connections.size() >= kSideBySide) {
      shared->place_freed.expires_at(asio::steady_timer::time_point::max());
      co_await shared->place_freed.async_wait(kNoThrow);
      continue;
    }
    auto [ec, socket] = co_await platform::local_boundary::accept_own_account(shared->acceptor,
                                                                              refuse_other_account);
    if (ec) co_return;
    auto connection = std::make_shared<Connection>(std::move(socket));
    shared->connections.push_back(connection);
    asio::co_spawn(shared->acceptor.get_executor(), serve_connection(shared, std::move(connection)),
                   asio::detached);
  }
}

// The connection the set-up began on, while it lasts.
struct BegunOn {
  bool connected = false;
  std::weak_ptr<NodeConnection> connection;
};

Status<> send_without_waiting(const BegunOn& begun_on, const proto::ClientMessage& message) {
  if (!begun_on.connected) return Error{"not connected to daemon"};
  const auto connection = begun_on.connection.lock();
  if (!connection || (connection->scope && connection->scope->ended())) {
    return connection_lost_error();
  }
  if (!connection->client) return Error{"not connected to daemon"};
  auto queued = connection->client->try_send_text(write_client_message_json(message));
  if (!queued) return std::move(queued).error();
  if (!*queued) return Error{"the node's connection has no room for the request"};
  return Unit{};
}

asio::awaitable<void> run_listener(std::shared_ptr<ListenerShared> shared, json::Uuid account,
                                   BegunOn begun_on, EventSink& events) {
  if (shared->ended) co_return;  // stopped before it ran
  shared->deadline.expires_after(kSetupLimit);
  shared->deadline.async_wait([shared](boost::system::error_code ec) {
    if (ec) return;
    shared->timed_out = true;
    shared->close_all();
  });
  co_await accept_connections(shared);
  const bool stopped = shared->stopped;
  const bool timed_out = shared->timed_out;
  const auto code = shared->code;
  // The connection that brought the code is still writing its answer; every other one is closed.
  if (!code) shared->close_all();
  if (stopped) co_return;
  if (code) {
    proto::ClientMessage::CreateGithubAppFromManifest request{};
    request.account_id = account;
    request.code = *code;
    // On the network thread, which never waits: the request goes to the writer at once or not.
    auto sent = send_without_waiting(begun_on, proto::ClientMessage{request});
    if (!sent) emit_error(events, account, sent.error().message);
  } else if (timed_out) {
    emit_error(events, account, "GitHub did not come back within 15 minutes. Start again.");
  } else {
    emit_error(events, account, "The local listener for GitHub's redirect stopped");
  }
}

}  // namespace

Result<std::string> begin_setup(const SetupRequest& request, const SetupOwners& owners,
                                EventSink& events) {
  const asio::any_io_executor executor = owners.runtime.executor();
  auto shared = std::make_shared<ListenerShared>(executor);
  boost::system::error_code ec;
  const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  ec = net::open_cloexec(shared->acceptor, local.protocol());
  if (!ec) shared->acceptor.bind(local, ec);
  if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"Could not open a local port for GitHub's redirect: " + ec.message()};
  const auto bound = shared->acceptor.local_endpoint(ec);
  if (ec) return Error{ec.message()};
  const std::string port = std::to_string(bound.port());

  const std::string setup_state = state_value();
  const std::string redirect = "http://127.0.0.1:" + port + "/github-app";
  const std::string manifest =
      build_github_app_manifest(request.name, redirect, request.product_url);
  const std::string target = request.organisation.empty()
                                 ? request.github_url + "/settings/apps/new?state=" + setup_state
                                 : request.github_url + "/organizations/" + request.organisation +
                                       "/settings/apps/new?state=" + setup_state;
  shared->start_page = render_github_app_start_page(target, manifest);
  shared->state = setup_state;
  shared->own_host = "127.0.0.1:" + port;

  owners.pending.replace(std::make_unique<StopHandle>(shared));
  asio::co_spawn(executor,
                 run_listener(shared, request.account_id,
                              BegunOn{owners.connection != nullptr, owners.connection}, events),
                 asio::detached);
  return "http://127.0.0.1:" + port + "/start";
}

}  // namespace korvel::app::github_app
