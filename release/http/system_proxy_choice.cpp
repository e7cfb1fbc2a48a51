/*
 * Turns the system's proxy texts into one answer for one request: a proxy URL, a direct connection
 * or an error. The server text yields an address for the request's scheme, the address is checked
 * and rewritten as a URL, and the bypass list is asked last. The pieces in between are views into
 * the caller's texts, so these must stay alive during the call; only the returned URL is a string
 * of its own.
 */
#include "release/http/system_proxy_choice.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/loopback_host.h"

namespace korvel::http {
namespace {

constexpr std::size_t kLongestServer = 1024;
// Applied to names without brackets; a bracketed address is limited by kLongestServer alone.
constexpr std::size_t kLongestHost = 253;
// Entries past this count are not looked at, so a host that only a later one matches still goes
// through the proxy.
constexpr std::size_t kMostBypassEntries = 512;
constexpr std::string_view kServerForms =
    "the system's proxy server setting is not host:port (or http=host:port;https=host:port)";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) {
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool same_letters(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// The entries of a list split at any of `separators`, empty ones left out.
std::vector<std::string_view> entries_of(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    // With no separator left, end is npos and substr takes the whole rest. For "a;;b" the entries
    // are "a" and "b", the empty one between them being dropped.
    const std::size_t end = text.find_first_of(separators);
    const std::string_view entry = trimmed(text.substr(0, end));
    if (!entry.empty()) out.push_back(entry);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// "http://host:port" of one proxy address ("host", "host:port", "[v6]:port", an "http://" before
// any of them); none when it is no such address.
std::optional<std::string> proxy_url_of(std::string_view address) {
  address = trimmed(address);
  if (address.size() >= 7 && same_letters(address.substr(0, 7), "http://"))
    address.remove_prefix(7);
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host, since a URL needs them to tell the address's colons from
    // the port's.
    host = address.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    const std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 address without brackets fails here: "::1" gives an empty host, and "fe80::1" gives
    // the port ":1", which does not parse.
    const std::size_t colon = address.find(':');
    host = address.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = address.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || host.size() > kLongestHost ||
        !std::all_of(host.begin(), host.end(), host_name_char) || host.front() == '.' ||
        host.front() == '-') {
      return std::nullopt;
    }
  }
  unsigned number = 80;
  if (!port.empty()) {
    // The whole port must be digits, so end is compared as well: "80/x" stops early and is
    // refused. An overflow sets error, and 70000 parses but exceeds the range.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      return std::nullopt;
    }
  }
  return "http://" + std::string(host) + ":" + std::to_string(number);
}

// Whether `text` matches `pattern`, '*' any run of characters, in any letter case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching that goes back only to the latest '*': star is its place in the pattern,
  // resume the place in the text where its run ends. For "*.lan" and "a.b.lan" the run is first
  // "a", then grows to "a.b" once 'b' fails to match 'l'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and the pattern after it is tried
      // again.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Applied to both the host and the bypass entry, so that "[::1]" equals "::1" and "example.com."
// equals "example.com".
std::string_view bare_host(std::string_view host) {
  host = trimmed(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

}  // namespace

bool bypasses_proxy(std::string_view bypass, std::string_view host) {
  const std::string_view bare = bare_host(host);
  const auto entries = entries_of(bypass, "; \t\r\n");
  const std::size_t looked = std::min(entries.size(), kMostBypassEntries);
  for (std::size_t i = 0; i < looked; ++i) {
    std::string_view entry = entries[i];
    if (same_letters(entry, "<local>")) {
      // The colon test keeps an IPv6 address, which may have no dot, from counting as a local
      // name.
      if (bare.find('.') == std::string_view::npos && bare.find(':') == std::string_view::npos) {
        return true;
      }
      continue;
    }
    if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
      entry.remove_prefix(scheme + 3);
    }
    if (wildcard_match(bare_host(entry), bare)) return true;
  }
  return false;
}

Result<std::optional<std::string>> system_proxy_for(const platform::SystemProxySettings& settings,
                                                    std::string_view scheme,
                                                    std::string_view host) {
  // Decided before the server text is read, so a malformed setting cannot fail a loopback request.
  if (is_loopback_host(host)) return std::optional<std::string>();
  const std::string_view server = trimmed(settings.server);
  if (server.empty()) return std::optional<std::string>();
  if (server.size() > kLongestServer) return Error{std::string(kServerForms)};
  std::optional<std::string_view> address;
  if (server.find('=') == std::string_view::npos) {
    address = server;
  } else {
    for (const std::string_view entry : entries_of(server, "; \t\r\n")) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string_view::npos) return Error{std::string(kServerForms)};
      // The first entry of the scheme wins and later ones are not examined. An empty one, as in
      // "http=", is an error further down, not a direct connection.
      if (same_letters(trimmed(entry.substr(0, equals)), scheme)) {
        address = entry.substr(equals + 1);
        break;
      }
    }
  }
  if (!address) return std::optional<std::string>();
  // The address is checked before the bypass list, so a malformed one is an error even for a host
  // that would bypass it.
  auto url = proxy_url_of(*address);
  if (!url) return Error{std::string(kServerForms)};
  if (bypasses_proxy(settings.bypass, host)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*url));
}

}  // namespace korvel::http
