#include "node/taken_check.h"

#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <string_view>

#include "core/secure_random.h"

namespace korvel::node {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPingPrefix = "korvel-taken-check ";

// Marks this check's own ping: a pong the node sends of its own accord, or sent ahead for a ping
// it has not read yet, proves nothing.
std::string fresh_ping_payload() {
  return std::string(kPingPrefix) + crypto::random_uuid_text();
}

}  // namespace

struct TakenCheck::Shared {
  std::string ping = fresh_ping_payload();
  bool taken = false;
  bool expired = false;
  // Cleared when the check ends, so that a timer handler already queued touches nothing.
  bool active = true;
};

TakenCheck::TakenCheck(NodeConnection& node, const Deadline& deadline, AfterTaken after)
    : node_(node),
      deadline_(deadline),
      shared_(std::make_shared<Shared>()),
      timer_(node.socket().get_executor()) {
  net::WebSocket& socket = node_.socket();
  socket.observe_control_frames(
      [shared = shared_, &socket, after](net::ControlKind kind, std::string_view payload) {
        if (!shared->active || kind != net::ControlKind::pong || payload != shared->ping) return;
        if (shared->expired || shared->taken) return;
        shared->taken = true;
        if (after == AfterTaken::close) socket.close_now();
      });
  if (!deadline_.at()) return;
  timer_.expires_at(*deadline_.at());
  timer_.async_wait([shared = shared_, &socket](const boost::system::error_code& ec) {
    if (ec || !shared->active || shared->taken) return;
    shared->expired = true;
    socket.close_now();
  });
}

TakenCheck::~TakenCheck() {
  shared_->active = false;
  timer_.cancel();
  node_.socket().observe_control_frames({});
}

asio::awaitable<Status<>> TakenCheck::start() {
  auto sent = co_await node_.socket().send_ping(shared_->ping);
  if (!sent) {
    if (shared_->expired) co_return expired_error();
    co_return Error{"websocket send error", sent.error().message};
  }
  co_return Unit{};
}

bool TakenCheck::taken() const {
  return shared_->taken;
}

bool TakenCheck::expired() const {
  return shared_->expired;
}

Error TakenCheck::expired_error() const {
  return message_not_taken_error(deadline_.limit());
}

asio::awaitable<Status<>> TakenCheck::wait(NodeConnection& node, const Deadline& deadline) {
  TakenCheck check(node, deadline, AfterTaken::close);
  if (auto started = co_await check.start(); !started) co_return started;
  const Deadline no_end = Deadline::none();
  while (!check.taken()) {
    auto incoming = co_await node.next(no_end);
    if (check.taken()) break;
    if (check.expired()) co_return check.expired_error();
    // Only the pong proves the node read the message: a connection that ends before it, by a
    // close frame or by its end, may have ended with the message unread.
    if (!incoming && incoming.error().kind == ConnectionError::Kind::closed) {
      co_return message_closed_untaken_error();
    }
    if (!incoming) co_return reply_error(incoming.error());
  }
  co_return Unit{};
}

}  // namespace korvel::node
