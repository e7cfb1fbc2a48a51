#pragma once

// The application protocols of tunnel endpoints.

#include <string_view>

namespace korvel::tunnel {

// The client tunnel: the node wire protocol in tunnel frames; the only one a desktop dials.
inline constexpr std::string_view kTunnelAlpn = "olmet/tunnel/1";
inline constexpr std::string_view kPeerAlpn = "korvel/peer/2";
inline constexpr std::string_view kWebRelayAlpn = "korvel/web-relay/1";
inline constexpr std::string_view kWebRelayHttpAlpn = "korvel/web-relay-http/1";

}  // namespace korvel::tunnel
