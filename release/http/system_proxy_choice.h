#pragma once

// Which proxy, if any, a request takes by the system's proxy settings (platform/system_proxy.h):
// the rule of the settings' texts, the same on every system.

#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "platform/system_proxy.h"

namespace korvel::http {

// The proxy's URL ("http://host:port") for a request of `scheme` ("http" or "https") to `host`,
// or none for a direct one. The server text is one "host:port" for every scheme (a missing port
// is 80), or a list "http=host:port;https=host:port" whose entry of the request's scheme is taken
// (none there: direct). The bypass list's entries (split at ';' or white space) are hosts with
// '*' standing for any run of characters, matched in any letter case, and "<local>" for a host
// name without a dot. A loopback host never goes through a proxy. An error when the server text
// is too long or names no host and port as these forms write them.
Result<std::optional<std::string>> system_proxy_for(const platform::SystemProxySettings& settings,
                                                    std::string_view scheme, std::string_view host);

// Whether the host is one the bypass list sends around the proxy.
bool bypasses_proxy(std::string_view bypass, std::string_view host);

}  // namespace korvel::http
