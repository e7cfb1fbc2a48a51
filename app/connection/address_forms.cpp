#include "app/connection/address_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "app/log/app_log.h"
#include "core/loopback_host.h"
#include "core/text_trim.h"
#include "identity/ed25519_point.h"
#include "net/dial.h"

namespace korvel::app::conn {
namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (a != prefix[i]) return false;
  }
  return true;
}

// RFC 4648 base32 without padding, letters in either case.
std::optional<std::vector<std::uint8_t>> decode_base32(std::string_view text, bool& bad_length) {
  const std::size_t n = text.size();
  // An unpadded length leaves 0, 2, 4, 5 or 7 characters in the last group of eight.
  const std::size_t rest = n % 8;
  bad_length = !(rest == 0 || rest == 2 || rest == 4 || rest == 5 || rest == 7);
  if (bad_length) return std::nullopt;
  const std::size_t bytes = n * 5 / 8;
  if (bytes != identity::kKeySize) {
    bad_length = true;
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char raw : text) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= '2' && c <= '7') {
      value = 26 + (c - '2');
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // The bits of the last character beyond the bytes must be zero.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::vector<std::optional<NodeAddress>>> profile_node_addresses(
    const std::vector<NodeEntry>& entries) {
  std::vector<std::vector<std::optional<NodeAddress>>> out;
  for (const NodeEntry& entry : entries) {
    std::vector<std::optional<NodeAddress>>& read = out.emplace_back();
    read.push_back(parse_node_url(entry.address));
    for (const std::string& other : entry.addresses) {
      read.push_back(parse_node_url(other));
    }
  }
  return out;
}

bool address_asks_tls(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  return starts_with_ascii_nocase(trimmed, "wss://") ||
         starts_with_ascii_nocase(trimmed, "https://");
}

std::optional<std::string> tunnel_route_endpoint(std::string_view route) {
  for (std::string_view prefix : {"iroh:", "tunnel:"}) {
    if (route.starts_with(prefix) && route.size() > prefix.size()) {
      return std::string(route.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

std::string tunnel_route_label(std::string_view endpoint_id) {
  return fmt::format("iroh:{}", endpoint_id);
}

Result<identity::NodeKey> parse_tunnel_endpoint_id(std::string_view input) {
  const std::string text = trim_white_space(input);
  const auto fail = [](std::string_view reason) {
    return Error{fmt::format("invalid tunnel endpoint id: {}", reason)};
  };
  identity::NodeKey key{};
  if (text.size() == 64) {
    auto parsed = identity::parse_node_identity_hex(text);
    if (!parsed) return fail("failed to decode hex string");
    key = *parsed;
  } else {
    bool bad_length = false;
    auto bytes = decode_base32(text, bad_length);
    if (bad_length) return fail("invalid length");
    if (!bytes) return fail("failed to decode base32 string");
    std::copy(bytes->begin(), bytes->end(), key.begin());
  }
  if (!is_ed25519_public_key(key)) return fail("data is not a valid public key");
  return key;
}

const NodeEntry* node_for_route(const std::vector<NodeEntry>* entries,
                                const std::optional<std::string>& tunnel_endpoint,
                                const std::optional<NodeAddress>& address) {
  if (entries == nullptr) return nullptr;
  if (tunnel_endpoint) {
    for (const NodeEntry& entry : *entries) {
      if (entry.iroh_endpoint_id && *entry.iroh_endpoint_id == *tunnel_endpoint) return &entry;
    }
    return nullptr;
  }
  if (!address) return nullptr;
  const auto read = profile_node_addresses(*entries);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    for (const std::optional<NodeAddress>& written : read[i]) {
      if (written == address) return &(*entries)[i];
    }
  }
  return nullptr;
}

std::optional<std::string> node_identity_for_route(
    const std::vector<NodeEntry>* entries, const std::optional<std::string>& tunnel_endpoint,
    const std::optional<NodeAddress>& address) {
  const NodeEntry* entry = node_for_route(entries, tunnel_endpoint, address);
  return entry ? entry->identity : std::nullopt;
}

std::optional<identity::NodeKey> parse_identity_pin(const std::optional<std::string>& text,
                                                    AppLog* log) {
  if (!text) return std::nullopt;
  const std::string trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto key = identity::parse_node_identity_hex(trimmed);
  if (key) return *key;
  if (log) {
    log->log(LogLevel::warn, "korvel_app_lib::ws::client", "ignoring a malformed node identity pin",
             {{"error", key.error().message}});
  }
  return std::nullopt;
}

Result<std::string> check_client_download_base_url(std::string_view url) {
  const auto refuse = [&] {
    return Error{fmt::format(
        "refusing to send the node token to {}: client downloads over HTTP go only to a daemon "
        "on this device",
        url)};
  };
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return Error{fmt::format("invalid daemon URL {}: relative URL without a base", url)};
  }
  if (!starts_with_ascii_nocase(url, "http://")) return refuse();
  std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return Error{fmt::format("invalid daemon URL {}: empty host", url)};
  if (authority.find('@') != std::string_view::npos) return refuse();
  std::string_view host = authority;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) {
      return Error{fmt::format("invalid daemon URL {}: invalid IPv6 address", url)};
    }
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty() || !is_loopback_host(host)) return refuse();
  std::string_view kept = url;
  while (!kept.empty() && kept.back() == '/') kept.remove_suffix(1);
  return std::string(kept);
}

}  // namespace korvel::app::conn
