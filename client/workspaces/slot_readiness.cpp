/*
 * Polls a slot's readiness target until something answers. wait_until_ready repeats single
 * attempts by `answers`, which chooses the host to dial, connects through connect_to and, for
 * plain http, reads the start of a reply. An attempt has three outcomes that must stay apart: true
 * ends the wait well, false means another try after a pause, and an error is a refusal that ends
 * the wait at once.
 */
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
#include "core/result/result_try.h"
#include "net/name_lookup.h"
#include "net/tcp_connect.h"

namespace korvel::workspaces {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

// Name lookup and connect share one deadline of this length, then the write and the read each get
// it afresh, so an http attempt may last well beyond two seconds.
constexpr std::chrono::seconds kAttemptLimit{2};
constexpr std::chrono::milliseconds kPause{500};

// A decimal 16-bit number, an optional leading "+" allowed.
std::optional<std::uint16_t> port_number(std::string_view text) {
  // std::from_chars takes no leading plus, so it is dropped first. Overflow and trailing
  // characters fail: "+8080" gives 8080, "65536" and "80a" give none, while "0" passes.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Where one attempt connects, and who is taken to have named that host.
struct CheckTarget {
  std::string host;
  std::uint16_t port = 0;
  net::NamedBy named_by = net::NamedBy::peer;
};

// The open connection, none when nothing answered there (yet), or the send door's refusal, which no
// later attempt changes.
using Connected = Result<std::optional<beast::tcp_stream>>;

asio::awaitable<Connected> connect_to(CheckTarget target, Clock::time_point deadline) {
  auto stream = co_await net::connect_tcp_by(target.host, target.port, target.named_by, deadline);
  if (stream) co_return std::optional<beast::tcp_stream>(std::move(*stream));
  // Only a failure that carries a refusal text becomes an error; one without it becomes the empty
  // optional below, which `answers` reads as not up yet.
  if (!stream.error().refusal.empty()) co_return Error{std::move(stream.error().refusal)};
  co_return std::optional<beast::tcp_stream>{};
}

// Whether a host the node wrote names the node's own machine: a loopback address, or the wildcard
// a service there listens on, in any spelling the resolver takes ("127.1", "2130706433",
// "::ffff:127.0.0.1", "localhost"). One such address among the host's is enough: this machine's
// own ports are never checked because a node named them. None when the name does not resolve.
asio::awaitable<std::optional<bool>> names_node_machine(const WaitForUrl& url,
                                                        Clock::time_point deadline) {
  auto found = co_await net::look_up_name(url.host, url.port, deadline);
  if (!found) co_return std::nullopt;
  for (const auto& entry : *found) {
    const auto kind = net::address_kind(entry.endpoint().address());
    if (kind == net::AddressKind::loopback || kind == net::AddressKind::unspecified) {
      co_return true;
    }
  }
  co_return false;
}

// Any status line counts: the server is up, whatever it thinks of the request.
asio::awaitable<bool> answers_http(beast::tcp_stream& stream, const std::string& path,
                                   const std::string& host) {
  // Kept as a named local because the write only refers to its bytes until it completes.
  const std::string request =
      fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nConnection: close\r\n\r\n", path, host);
  stream.expires_after(kAttemptLimit);
  auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(request), kNoThrow);
  if (write_error) co_return false;
  stream.expires_after(kAttemptLimit);
  // async_read completes once all five bytes are in or on an error, so a server that closes or
  // stalls earlier counts as no answer.
  std::array<char, 5> head{};
  auto [read_error, read] = co_await asio::async_read(stream, asio::buffer(head), kNoThrow);
  if (read_error || read != head.size()) co_return false;
  co_return std::string_view(head.data(), head.size()) == "HTTP/";
}

// One attempt: whether the target answered, or the refusal of where it would have connected.
asio::awaitable<Result<bool>> answers(const proto::Readiness& target, const ProbeHost& probe) {
  const auto deadline = Clock::now() + kAttemptLimit;
  if (const auto* port = std::get_if<proto::Readiness::Port>(&target.value)) {
    const CheckTarget check{probe.host, port->port, probe.named_by};
    KORVEL_CO_ASSIGN_OR_RETURN(auto stream, co_await connect_to(check, deadline));
    co_return stream.has_value();
  }
  auto url = parse_wait_for_url(std::get<proto::Readiness::Http>(target.value).url);
  // A URL that cannot be parsed is no refusal: it is retried like a silent server until the limit
  // runs out.
  if (!url) co_return false;
  const auto on_node_machine = co_await names_node_machine(*url, deadline);
  if (!on_node_machine) co_return false;
  const CheckTarget check = *on_node_machine
                                ? CheckTarget{probe.host, url->port, probe.named_by}
                                : CheckTarget{url->host, url->port, net::NamedBy::peer};
  KORVEL_CO_ASSIGN_OR_RETURN(auto stream, co_await connect_to(check, deadline));
  if (!stream) co_return false;
  // For https an accepted connection is enough: no TLS handshake is made and the path is not asked
  // for.
  if (url->https) co_return true;
  co_return co_await answers_http(*stream, url->path, check.host);
}

}  // namespace

std::string host_from_address(std::string_view address) {
  const std::string_view text = trim_blank(address);
  if (text.starts_with('[')) {
    // In "[::1]:8080" the bracket closes at 4, so three characters from 1 give "::1"; without a
    // closing bracket the rest of the text is taken.
    const auto close = text.find(']', 1);
    return std::string(
        text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // A second colon before the last one marks a bare IPv6 address, kept whole so that its last
  // group is not mistaken for a port. "box:7000" gives "box", "box:http" stays as it is.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos ||
      text.substr(0, colon).find(':') != std::string_view::npos) {
    return std::string(text);
  }
  if (port_number(text.substr(colon + 1))) return std::string(text.substr(0, colon));
  return std::string(text);
}

ProbeHost local_probe_host(const std::optional<std::string>& connection_host,
                           const proto::ClusterInfo& cluster) {
  // A host given in brackets ("[::1]") is dialled, and probed, without them.
  if (connection_host) return {host_from_address(*connection_host), net::NamedBy::user};
  if (!cluster.addresses.empty()) return {cluster.addresses.front(), net::NamedBy::peer};
  return {"127.0.0.1", net::NamedBy::user};
}

Result<WaitForUrl> parse_wait_for_url(std::string_view url) {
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
  // The last colon splits off a port only when a port number follows. In "[::1]" the text after it
  // is "1]", so the scheme's default stays; "[::1]:8080" gives 8080. A closing bracket before the
  // colon without an opening one at the start leaves the authority whole.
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
  parsed.host = std::string(host);
  return parsed;
}

asio::awaitable<Status<>> wait_until_ready(const proto::LayoutSlot& slot,
                                           const proto::Readiness& target,
                                           const ProbeHost& probe_host,
                                           std::chrono::seconds limit) {
  const auto start = Clock::now();
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    auto answered = co_await answers(target, probe_host);
    if (!answered) {
      co_return Error{fmt::format("slot `{}` cannot be checked ({}): {}", slot.name,
                                  readiness_text(target), answered.error().message)};
    }
    if (*answered) co_return Unit{};
    // Looked at only after a failed attempt, so even a limit of zero gives one attempt. With a
    // limit of 1 s and attempts that fail at once, they start at about 0, 0.5 and 1 s.
    if (Clock::now() - start >= limit) break;
    pause.expires_after(kPause);
    co_await pause.async_wait(kNoThrow);
  }
  co_return Error{fmt::format("slot `{}` was not ready after {}s ({})", slot.name, limit.count(),
                              readiness_text(target))};
}

}  // namespace korvel::workspaces
