#include "client/workspaces/slot_readiness.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "client/workspaces/workspace_layout.h"
#include "core/asio_helpers.h"
#include "net/tcp_connect.h"

namespace korvel::workspaces {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kAttemptLimit{2};
constexpr std::chrono::milliseconds kPause{500};

// A decimal 16-bit number, an optional leading "+" allowed.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

asio::awaitable<bool> answers_tcp(const std::string& host, std::uint16_t port) {
  auto stream = co_await net::connect_tcp_by(host, port, Clock::now() + kAttemptLimit);
  co_return static_cast<bool>(stream);
}

// Any status line counts: the server is up, whatever it thinks of the request.
asio::awaitable<bool> answers_http(const WaitForUrl& url) {
  auto stream = co_await net::connect_tcp_by(url.host, url.port, Clock::now() + kAttemptLimit);
  if (!stream) co_return false;
  if (url.https) co_return true;
  const std::string request =
      fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nConnection: close\r\n\r\n", url.path, url.host);
  stream->expires_after(kAttemptLimit);
  auto [write_error, written] =
      co_await asio::async_write(*stream, asio::buffer(request), kNoThrow);
  if (write_error) co_return false;
  stream->expires_after(kAttemptLimit);
  std::array<char, 5> head{};
  auto [read_error, read] = co_await asio::async_read(*stream, asio::buffer(head), kNoThrow);
  if (read_error || read != head.size()) co_return false;
  co_return std::string_view(head.data(), head.size()) == "HTTP/";
}

asio::awaitable<bool> answers(const proto::Readiness& target, const std::string& probe_host) {
  if (const auto* port = std::get_if<proto::Readiness::Port>(&target.value)) {
    co_return co_await answers_tcp(probe_host, port->port);
  }
  auto url = parse_wait_for_url(std::get<proto::Readiness::Http>(target.value).url, probe_host);
  if (!url) co_return false;
  co_return co_await answers_http(*url);
}

}  // namespace

std::string host_from_address(std::string_view address) {
  const std::string_view text = trim_blank(address);
  if (text.starts_with('[')) {
    const auto close = text.find(']', 1);
    return std::string(
        text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos ||
      text.substr(0, colon).find(':') != std::string_view::npos) {
    return std::string(text);
  }
  if (port_number(text.substr(colon + 1))) return std::string(text.substr(0, colon));
  return std::string(text);
}

std::string local_probe_host(const std::optional<std::string>& connection_host,
                             const proto::ClusterInfo& cluster) {
  // A host given in brackets ("[::1]") is dialled, and probed, without them.
  if (connection_host) return host_from_address(*connection_host);
  if (!cluster.addresses.empty()) return cluster.addresses.front();
  return "127.0.0.1";
}

Result<WaitForUrl> parse_wait_for_url(std::string_view url, std::string_view probe_host) {
  WaitForUrl parsed;
  std::string_view rest;
  if (url.starts_with("https://")) {
    parsed.https = true;
    parsed.port = 443;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    parsed.port = 80;
    rest = url.substr(7);
  } else {
    return Error{fmt::format("wait_for url {} is not http(s)", url)};
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const bool bracket_before = colon > 0 && authority[colon - 1] == ']';
    if (!(bracket_before && !authority.starts_with('['))) {
      if (auto port = port_number(authority.substr(colon + 1))) {
        parsed.port = *port;
        host = authority.substr(0, colon);
      }
    }
  }
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // The IPv6 wildcard too: connecting to it would reach this machine, not the node.
  if (host == "::1" || host == "0.0.0.0" || host == "localhost" || host == "127.0.0.1" ||
      host == "::") {
    host = probe_host;
  }
  parsed.host = std::string(host);
  return parsed;
}

asio::awaitable<Status<>> wait_until_ready(const proto::LayoutSlot& slot,
                                           const proto::Readiness& target,
                                           const std::string& probe_host,
                                           std::chrono::seconds limit) {
  const auto start = Clock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    if (co_await answers(target, probe_host)) co_return Unit{};
    if (Clock::now() - start >= limit) break;
    pause.expires_after(kPause);
    co_await pause.async_wait(kNoThrow);
  }
  co_return Error{fmt::format("slot `{}` was not ready after {}s ({})", slot.name, limit.count(),
                              readiness_text(target))};
}

}  // namespace korvel::workspaces
