#include "net/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <fmt/format.h>
#include <vector>

#include "core/asio_helpers.h"
#include "core/files/account.h"
#include "core/loopback_host.h"
#include "core/result/result_try.h"
#include "net/cloexec_socket.h"
#include "net/detail/client_handshake.h"
#include "net/detail/websocket_impl.h"
#include "net/name_lookup.h"
#include "net/tcp_connect.h"
#include "net/tls.h"
#include "platform/local_boundary/socket_owner_async.h"
#include "platform/local_boundary/socket_rule.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBlank = " \t\n\v\f\r";
// The largest message a node may send in one WebSocket message (a chunked one has its own,
// smaller bound).
constexpr std::uint64_t kMaxNodeMessage = std::uint64_t{256} << 20;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// host[:port] as it appears in the URL, brackets included for IPv6.
std::string authority(std::string_view host, std::uint16_t port) {
  const std::string_view trimmed = trim(host);
  std::string text;
  if (trimmed.find(':') != std::string_view::npos && !trimmed.starts_with('[')) {
    text = "[" + std::string(trimmed) + "]";
  } else {
    text = std::string(trimmed);
  }
  return text + ":" + std::to_string(port);
}

DialError timed_out(const std::string& url) {
  return DialError{DialError::Kind::timed_out, "timed out connecting to " + url, {}, {}, {}};
}

// The node took the connection, then did not answer the step named (its TLS handshake, or the
// WebSocket upgrade) in time: the connection itself was made.
DialError timed_out_waiting(std::string_view step, const std::string& url) {
  return DialError{
      DialError::Kind::timed_out,
      fmt::format("timed out waiting for the node's answer to the {} at {}", step, url),
      {},
      {},
      {}};
}

bool is_timeout(const error_code& ec) {
  return ec == beast::error::timeout;
}

// The reply to the upgrade request was not HTTP at all (typically a TLS-only daemon's alert, then
// its close): no status line, or bytes that end before one is whole. An answer that is HTTP but
// too large or malformed further on is not, and keeps its own cause.
bool is_not_http(const error_code& ec) {
  namespace http = beast::http;
  return ec == http::error::bad_version || ec == http::error::bad_status ||
         ec == http::error::bad_reason || ec == http::error::bad_line_ending ||
         ec == http::error::bad_method || ec == http::error::partial_message;
}

bool is_loopback_address(const asio::ip::address& address) {
  if (address.is_v4()) return korvel::is_loopback_address(address.to_v4().to_bytes());
  return korvel::is_loopback_address(address.to_v6().to_bytes());
}

// The error of a loopback name that resolved elsewhere.
constexpr auto kNotLoopback = asio::error::access_denied;

// The error of a name whose every address is of a kind nothing is sent to
// (core/net/send_address.h); `refusal` then holds the words.
constexpr auto kRefusedKind = asio::error::address_family_not_supported;

// With `loopback_only`, every address the name resolves to must be on this machine: a plain
// connection carries the token in the clear, and a hosts file or search domain may say otherwise.
// Addresses of a kind the send door refuses are passed over; when none is left, `refusal` says
// why, naming the first.
asio::awaitable<Result<beast::tcp_stream, error_code>> connect_tcp(
    std::string_view host, std::uint16_t port, bool loopback_only, NamedBy named_by,
    Clock::time_point deadline, std::string* refusal = nullptr) {
  co_await asio::this_coro::throw_if_cancelled(false);
  KORVEL_CO_ASSIGN_OR_RETURN(auto results,
                             co_await look_up_name(std::string(host), port, deadline));
  if (loopback_only) {
    for (const auto& entry : results) {
      if (!is_loopback_address(entry.endpoint().address())) co_return error_code(kNotLoopback);
    }
  }
  std::vector<tcp::endpoint> allowed;
  for (const auto& entry : results) {
    auto judged = may_send_to(entry.endpoint().address(), port, named_by);
    if (judged) {
      allowed.push_back(entry.endpoint());
    } else if (refusal && refusal->empty()) {
      *refusal = judged.error().message;
    }
  }
  if (allowed.empty() && !results.empty()) co_return error_code(kRefusedKind);
  results = tcp::resolver::results_type::create(allowed.begin(), allowed.end(), std::string(host),
                                                std::to_string(port));
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_at(deadline);
  auto [ec, endpoint] = co_await connect_cloexec(stream, results);
  if (ec) co_return ec;
  stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return ec;
  co_return std::move(stream);
}

// A plain connection carries the token in the clear to whatever holds the port, and while the node
// is down any account of this machine may hold it: the socket the listener accepted must be this
// account's, or root's (a node installed as a system service runs as root, which can act as any
// account already). It is checked on the connection itself, before anything is written to it,
// the kernel's answer awaited on the loop.
asio::awaitable<std::optional<std::string>> foreign_listener(tcp::socket& socket,
                                                             std::uint16_t port) {
  namespace boundary = platform::local_boundary;
  const auto owner = co_await boundary::async_peer_socket_owner(socket);
  if (!owner) {
    co_return fmt::format(
        "cannot tell which account holds port {} on this machine ({}), so the token was not sent",
        port, owner.error().message);
  }
  if (boundary::socket_owner_passes(boundary::SocketUse::dial, *owner)) co_return std::nullopt;
  co_return boundary::port_held_by_another_account(port, *owner) + ", so the token was not sent";
}

std::string tls_failure_message(const std::string& url) {
  return "failed to connect to " + url +
         " (Korvel nodes speak raw-key TLS; is this a Korvel daemon of the same release?)";
}

}  // namespace

bool should_use_tls(std::string_view host, bool force_tls) {
  return force_tls || !is_loopback_host(host);
}

std::string node_websocket_url(std::string_view host, std::uint16_t port, bool tls) {
  return std::string(tls ? "wss" : "ws") + "://" + authority(host, port) + "/ws";
}

asio::awaitable<Result<DialedWebSocket, DialError>> dial_node_websocket(DialTarget target) {
  // Cancellation by the caller shows as an error value, not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  const bool tls = should_use_tls(target.host, target.force_tls);
  const std::string url = node_websocket_url(target.host, target.port, tls);
  const std::string host_header = authority(target.host, target.port);
  const std::string& bare_host = target.host;
  const auto deadline = Clock::now() + target.time_limit;

  std::optional<RpkClientSetup> setup;
  if (tls) {
    auto built = build_rpk_client_config(target.pin);
    if (!built) {
      co_return DialError{
          DialError::Kind::failed, built.error().message, built.error().cause_text(), {}, {}};
    }
    setup = std::move(*built);
  }

  std::string refused_address;
  auto stream = co_await connect_tcp(bare_host, target.port, !tls, target.named_by, deadline,
                                     &refused_address);
  if (!stream) {
    if (is_timeout(stream.error())) co_return timed_out(url);
    if (stream.error() == kRefusedKind && !refused_address.empty()) {
      co_return DialError{
          DialError::Kind::failed, "failed to connect to " + url, refused_address, {}, {}};
    }
    if (!tls && stream.error() == kNotLoopback) {
      co_return DialError{DialError::Kind::failed,
                          "refused a plain connection to " + url,
                          bare_host +
                              " resolves to an address that is not on this machine, and the "
                              "token would travel in the clear; use --tls",
                          {},
                          {}};
    }
    // No TLS was spoken yet: a refused connection or a name not found is its own cause.
    co_return DialError{
        DialError::Kind::failed, "failed to connect to " + url, stream.error().message(), {}, {}};
  }
  if (!tls) {
    if (auto foreign = co_await foreign_listener(stream->socket(), target.port)) {
      // One text, with no cause under it: the desktop shows a dial's message alone.
      co_return DialError{DialError::Kind::failed,
                          "refused a plain connection to " + url + ": " + *foreign,
                          {},
                          {},
                          {}};
    }
  }

  std::optional<NodeStream> transport;
  std::optional<identity::ChainError> refusal;
  boost::system::error_code ec;
  std::string_view step = "WebSocket upgrade";
  if (tls) {
    auto session = setup->config->new_session(bare_host);
    if (!session) {
      co_return DialError{
          DialError::Kind::failed, tls_failure_message(url), session.error().full_text(), {}, {}};
    }
    TlsStream tls_stream(std::move(*stream), std::move(*session));
    std::tie(ec) = co_await tls_stream.async_handshake(kNoThrow);
    if (ec) step = "TLS handshake";
    refusal = tls_stream.session().refusal();
    transport.emplace(std::move(tls_stream));
  } else {
    transport.emplace(std::move(*stream));
  }
  NodeWebSocketStream ws(std::move(*transport));
  ws.read_message_max(kMaxNodeMessage);
  if (!ec) {
    ec = co_await detail::client_handshake(ws, host_header);
  }
  if (ec && is_timeout(ec)) co_return timed_out_waiting(step, url);

  if (!tls) {
    if (ec) {
      std::string message = "failed to connect to " + url;
      if (is_not_http(ec)) {
        message +=
            ": the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS "
            "certificate configured serves only TLS here; update that node (`korvel doctor "
            "--fix` from an elevated shell on it)";
      }
      co_return DialError{DialError::Kind::failed, std::move(message), ec.message(), {}, {}};
    }
    beast::get_lowest_layer(ws).expires_never();
    co_return DialedWebSocket{WebSocket(std::make_shared<WebSocket::Impl>(std::move(ws))), false,
                              std::nullopt};
  }

  const auto presented = setup->presented->get();
  if (ec) {
    if (presented && target.pin && *presented != *target.pin) {
      const std::string expected_text = identity::identity_fingerprint(*target.pin);
      const std::string presented_text = identity::identity_fingerprint(*presented);
      co_return DialError{DialError::Kind::identity_mismatch,
                          "node identity changed: expected " + expected_text +
                              ", the node presented " + presented_text +
                              "; the connection was refused before any credential was sent",
                          {},
                          *target.pin,
                          *presented};
    }
    // The verifier's own reason says more than GnuTLS's generic certificate error.
    co_return DialError{DialError::Kind::failed,
                        tls_failure_message(url),
                        refusal ? refusal->text : ec.message(),
                        {},
                        {}};
  }
  if (!presented) {
    co_return DialError{DialError::Kind::failed,
                        "TLS handshake with " + url + " finished without a server key",
                        {},
                        {},
                        {}};
  }
  beast::get_lowest_layer(ws).expires_never();
  co_return DialedWebSocket{WebSocket(std::make_shared<WebSocket::Impl>(std::move(ws))), true,
                            presented};
}

asio::awaitable<Result<beast::tcp_stream, TcpConnectError>> connect_tcp_by(
    std::string_view host, std::uint16_t port, NamedBy named_by, Clock::time_point deadline) {
  std::string refusal;
  auto stream = co_await connect_tcp(host, port, false, named_by, deadline, &refusal);
  if (!stream) {
    // Words of addresses passed over while others were tried stay out of a failed connect.
    if (stream.error() != kRefusedKind) refusal.clear();
    co_return TcpConnectError{stream.error(), std::move(refusal)};
  }
  co_return std::move(*stream);
}

}  // namespace korvel::net
