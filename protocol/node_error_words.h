#pragma once

// What a client reads from the words of the node's `error` message (schema/connection.ks). That
// message has no code or kind, only its `message` text, so the one case a client acts on is told
// here alone, by the node's fixed texts: a reworded text is then a plain error again, never a
// wrong branch taken elsewhere. Callers branch on the kinds told here, never on the words.

#include <string_view>

namespace korvel::protocol {

// Whether the node's error says it is outside a cluster: "cluster mode not enabled" or "not in
// cluster mode", exactly.
bool says_not_in_cluster_mode(std::string_view error_message);

// What the node's refusal of a request says a client may do about it.
enum class NodeRefusalKind {
  plain,                // nothing but report it
  owner_not_known_yet,  // the session's owner is still being learned: the request may be tried
                        // again
};

// The kind of the node's error text: "owner is not known yet" anywhere in it (the node puts the
// session's id before it) tells a refusal worth another try.
NodeRefusalKind refusal_kind(std::string_view error_message);

}  // namespace korvel::protocol
