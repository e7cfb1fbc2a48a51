/*
 * Tells node errors apart by their text alone: the cluster test needs the whole message to match,
 * the refusal test a phrase anywhere in it.
 */
#include "protocol/node_error_words.h"

namespace korvel::protocol {

bool says_not_in_cluster_mode(std::string_view error_message) {
  return error_message == "cluster mode not enabled" || error_message == "not in cluster mode";
}

NodeRefusalKind refusal_kind(std::string_view error_message) {
  if (error_message.find("owner is not known yet") != std::string_view::npos) {
    return NodeRefusalKind::owner_not_known_yet;
  }
  return NodeRefusalKind::plain;
}

}  // namespace korvel::protocol
