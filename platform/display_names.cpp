#include "platform/display_names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "core/files/path_text.h"

namespace korvel::platform {
namespace {

constexpr std::size_t kLongestNumber = 9;
// As desktop_session_key_from cuts a name.
constexpr std::size_t kLongestKey = 48;
// The head kept of a longer identity's key, before "_h" and 16 hex digits.
constexpr std::size_t kKeyHead = kLongestKey - 18;

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= kLongestNumber &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four numbers.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    const std::size_t end = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, end - at);
    if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

// A number as X reads it (strtoul in decimal, which takes a leading "+"): "061" and "+61" are 61.
// None for one that is no plain decimal number.
std::optional<std::string> number_as_read(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  if (!all_digits(number)) return std::nullopt;
  const auto first = number.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(number.substr(first));
}

bool is_own_host(std::string_view host, std::string_view own_host) {
  if (own_host.empty()) return false;
  std::string own(own_host);
  std::transform(own.begin(), own.end(), own.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == own || host == own.substr(0, own.find('.'));
}

// FNV-1a: a stable hash of the identity, the same in every build.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::optional<XDisplayName> parse_x_display(std::string_view name, std::string_view own_host) {
  const std::string_view whole = name;
  std::string_view protocol;
  if (const auto slash = name.find('/'); slash != std::string_view::npos) {
    // A path before the colon is a socket the name gives itself, not one this reading knows.
    if (slash == 0) return std::nullopt;
    protocol = name.substr(0, slash);
    name.remove_prefix(slash + 1);
    // A protocol X does not know reaches no display ("localhost/unix:0" is none, not ":0").
    constexpr std::string_view kProtocols[] = {"tcp", "inet", "inet6", "unix", "local"};
    if (std::find(std::begin(kProtocols), std::end(kProtocols), protocol) == std::end(kProtocols)) {
      return std::nullopt;
    }
  }
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = name.substr(0, colon);
  const std::string_view rest = name.substr(colon + 1);
  // A DECnet name ("host::0") is none of ours.
  if (host.ends_with(':') && !host.starts_with('[')) return std::nullopt;
  const auto dot = rest.find('.');
  const auto number = number_as_read(rest.substr(0, dot));
  if (!number) return std::nullopt;
  std::optional<std::string> screen;
  if (dot != std::string_view::npos) {
    screen = number_as_read(rest.substr(dot + 1));
    if (!screen) return std::nullopt;
  }
  XDisplayName parsed;
  parsed.number = *number;
  parsed.as_read = std::string(whole.substr(0, whole.size() - rest.size())) + *number +
                   (screen ? "." + *screen : std::string());
  const bool local_protocol = protocol.empty() || protocol == "unix" || protocol == "local";
  if (local_protocol && (host.empty() || host == "unix")) return parsed;
  parsed.host = std::string(host);
  std::transform(parsed.host.begin(), parsed.host.end(), parsed.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  parsed.reach = loopback_host(parsed.host) || is_own_host(parsed.host, own_host)
                     ? XDisplayName::Reach::loopback
                     : XDisplayName::Reach::remote;
  return parsed;
}

std::filesystem::path x_display_socket_file(std::string_view number) {
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + std::string(number));
}

std::string x_display_identity(const XDisplayName& name) {
  if (name.reach == XDisplayName::Reach::remote) return name.host + ":" + name.number;
  return ":" + name.number;
}

std::optional<std::filesystem::path> wayland_socket_path(
    std::string_view name, const std::optional<std::filesystem::path>& runtime_folder) {
  if (name.empty()) return std::nullopt;
  const std::filesystem::path named = files::path_of_utf8(name);
  if (named.is_absolute()) return named.lexically_normal();
  if (!runtime_folder || !runtime_folder->is_absolute()) return std::nullopt;
  return (*runtime_folder / named).lexically_normal();
}

std::string wayland_display_identity(const std::filesystem::path& resolved) {
  return "wayland" + resolved.string();
}

std::string display_key(std::string_view identity) {
  // A display name's own characters (":0", "host:1") are kept; every other byte, "_" among them,
  // is "_" and its two hex digits, so that two identities are two keys ("/run/a_b" and
  // "/run/a/b" were one).
  std::string key;
  for (const char c : identity) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':';
    if (plain) {
      key += c;
    } else {
      key += fmt::format("_{:02x}", static_cast<unsigned char>(c));
    }
  }
  if (key.size() <= kLongestKey) return key;
  // A longer one: its head, cut before an escape it would split, and a hash of the whole after
  // "_h", which no escape writes ("h" is no hex digit).
  std::size_t head = kKeyHead;
  if (key[head - 1] == '_') {
    head -= 1;
  } else if (key[head - 2] == '_') {
    head -= 2;
  }
  return key.substr(0, head) + fmt::format("_h{:016x}", stable_hash(identity));
}

}  // namespace korvel::platform
