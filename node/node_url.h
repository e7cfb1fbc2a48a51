#pragma once

// A node address as the desktop application takes it: besides "host:port", "[v6]:port", "host"
// and "[v6]", a URL ("ws://", "wss://", "http://" or "https://" in any letter case, a trailing
// "/ws" and slashes dropped), with an unbracketed host split at its last colon.

#include <optional>
#include <string>
#include <string_view>

#include "node/node_address.h"

namespace korvel::node {

// The text is trimmed; the port defaults to 9178 and is decimal digits with an optional "+", at
// most 65535. None when the text names no address.
std::optional<NodeAddress> parse_node_url(std::string_view text);

// "host:port" as written, brackets kept: how a route is named in logs and answers.
std::string node_address_label(const NodeAddress& address);

}  // namespace korvel::node
