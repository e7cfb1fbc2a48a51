// Where a relay is, read from its URL: the same on every system, whether or not its build has the
// tunnel itself.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "tunnel/quic/endpoint.h"

namespace korvel::tunnel::quic {

// Works on shrinking views of the text: the scheme is cut off first, then the path, query and
// fragment, and what is left splits into host and port. After the scheme, "relay:9000/x?y" gives
// host "relay" and port 9000.
Result<RelayUrl> parse_relay_url(std::string_view text) {
  std::string_view rest = text;
  const auto scheme_end = rest.find("://");
  if (scheme_end == std::string_view::npos) return make_error("relative URL without a base");
  std::string scheme(rest.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "https" && scheme != "http") {
    return make_error(fmt::format("unsupported relay URL scheme {}", scheme));
  }
  rest = rest.substr(scheme_end + 3);
  // With none of the three characters present the find gives npos, and substr then keeps the whole
  // rest.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return make_error("a relay URL has no user");
  RelayUrl url;
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return make_error("invalid IPv6 address");
    // The brackets are dropped from the stored host; they keep the address's own colons apart from
    // the port's.
    url.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return make_error("invalid port number");
      port_text = rest.substr(close + 2);
    }
  } else {
    const auto colon = rest.rfind(':');
    url.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  if (url.host.empty()) return make_error("empty host");
  // No port, or a colon with nothing after it, leaves the default 8443.
  if (!port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      // Testing value before each multiplication keeps it from overflowing on long digit strings:
      // 700000 stops at its sixth digit, while 70000 ends the loop and is caught by the check
      // below.
      if (c < '0' || c > '9' || value > 65535) return make_error("invalid port number");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return make_error("invalid port number");
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

}  // namespace korvel::tunnel::quic
