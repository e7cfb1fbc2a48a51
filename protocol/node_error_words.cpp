#include "protocol/node_error_words.h"

namespace korvel::protocol {

bool says_not_in_cluster_mode(std::string_view error_message) {
  return error_message == "cluster mode not enabled" || error_message == "not in cluster mode";
}

}  // namespace korvel::protocol
