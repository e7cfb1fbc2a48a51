#pragma once

// What a client reads from the words of the node's `error` message (schema/connection.ks). That
// message has no code or kind, only its `message` text, so the one case a client acts on is told
// here alone, by the node's fixed texts, whole and byte for byte: a reworded text is then a plain
// error again, never a wrong branch taken elsewhere.

#include <string_view>

namespace korvel::protocol {

// Whether the node's error says it is outside a cluster: "cluster mode not enabled" or "not in
// cluster mode", exactly.
bool says_not_in_cluster_mode(std::string_view error_message);

}  // namespace korvel::protocol
