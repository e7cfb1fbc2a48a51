/*
 * Turns address text into a NodeAddress and derives the key it is remembered by. Both public
 * parsers run through parse_written_address; they differ only in whether URL parts are stripped
 * and in which colon splits an unbracketed host. Brackets stay in the stored host: bare_host takes
 * them off, and key adds them where an IPv6 host lacks them, so both spellings give one key.
 */
#include "node/node_address.h"

#include <fmt/format.h>

#include "core/product.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "node/node_url.h"

namespace korvel::node {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value never exceeds 655359 and a long run of digits cannot
    // wrap the 32-bit number back into range.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<NodeAddress> with_port(std::string_view host, std::string_view port_text) {
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  return NodeAddress{std::string(host), *port};
}

void drop_trailing_slashes(std::string_view& text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
}

// The address inside a URL: without its scheme, a trailing "/ws" and the slashes around it.
std::string_view url_authority(std::string_view text) {
  const std::string lowered = ascii_lower(text.substr(0, 8));
  for (std::string_view scheme : {"ws://", "wss://", "http://", "https://"}) {
    if (std::string_view(lowered).starts_with(scheme)) {
      text.remove_prefix(scheme.size());
      break;
    }
  }
  drop_trailing_slashes(text);
  if (text.size() >= 3 && ascii_lower(text.substr(text.size() - 3)) == "/ws") {
    text.remove_suffix(3);
  }
  drop_trailing_slashes(text);
  return text;
}

}  // namespace

std::string_view NodeAddress::bare_host() const {
  const std::string_view text = host;
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string NodeAddress::key() const {
  std::string lowered = host;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string port_text = std::to_string(port);
  // Host `fe80::1` with port 9178 gives `[fe80::1]:9178`, and so does `[fe80::1]`. A colon found
  // also proves the string is not empty, which front() needs.
  if (lowered.find(':') != std::string::npos && lowered.front() != '[') {
    return "[" + lowered + "]:" + port_text;
  }
  return lowered + ":" + port_text;
}

std::string node_address_label(const NodeAddress& address) {
  return fmt::format("{}:{}", address.host, address.port);
}

NodeAddress node_address(std::string_view host, std::uint16_t port) {
  return NodeAddress{std::string(trim_white_space(host)), port};
}

bool is_wildcard_host(std::string_view host) {
  return host == "0.0.0.0" || host == "::" || host == "[::]";
}

std::optional<NodeAddress> parse_daemon_socket(std::string_view value) {
  auto address = parse_node_address(value);
  // Text such as `:9178` parses with an empty host, so that case has to be refused here.
  if (!address || address->host.empty() || is_wildcard_host(address->host)) return std::nullopt;
  return address;
}

namespace {

// Both written forms: "host:port" and its kin split at the first colon, or with `url` the URL
// forms split at the last one.
std::optional<NodeAddress> parse_written_address(std::string_view input, bool url) {
  // This string owns the characters that `text` views, so it must live until the host has been
  // copied out.
  const std::string trimmed = trim_white_space(input);
  std::string_view text = trimmed;
  if (url) text = url_authority(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close != std::string_view::npos) {
      return with_port(text.substr(0, close + 1), text.substr(close + 2));
    }
    if (text.back() == ']') return NodeAddress{std::string(text), product::kDefaultNodePort};
    return std::nullopt;
  }
  // For `fe80::1:9000` the last colon gives host `fe80::1` and port 9000; the first would leave
  // `:1:9000` as the port, which parse_port refuses.
  const std::size_t colon = url ? text.rfind(':') : text.find(':');
  if (colon == std::string_view::npos)
    return NodeAddress{std::string(text), product::kDefaultNodePort};
  return with_port(text.substr(0, colon), text.substr(colon + 1));
}

}  // namespace

std::optional<NodeAddress> parse_node_address(std::string_view text) {
  return parse_written_address(text, false);
}

std::optional<NodeAddress> parse_node_url(std::string_view text) {
  return parse_written_address(text, true);
}

std::string node_address_key(std::string_view host, std::uint16_t port) {
  return node_address(host, port).key();
}

}  // namespace korvel::node
