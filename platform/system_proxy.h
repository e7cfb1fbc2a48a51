#pragma once

// The proxy the user set in the system's own settings, as the system holds its texts: on Windows
// the Internet settings of the account (whether the proxy is on, its server, the hosts that go
// around it); on Linux none, where the proxy variables are the only setting.

#include <optional>
#include <string>

namespace korvel::platform {

struct SystemProxySettings {
  std::string server;  // "host:port", or "http=host:port;https=host:port"
  std::string bypass;  // "<local>;*.example.com;10.*", as the system writes it
};

// The user's proxy when it is switched on; none when it is off, unset or unreadable. Each text
// is cut at a bound far above any real setting (what lies beyond is left unread).
std::optional<SystemProxySettings> system_proxy_settings();

}  // namespace korvel::platform
