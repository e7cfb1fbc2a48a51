/*
 * Turns an entry's rule into a verdict; unnamed and unnamed_or_key agree here because node_error
 * matches keys first.
 */
#include "node/pending_replies.h"

namespace korvel::node {

bool unaddressed_error_fails(NodeErrorRule rule, bool names_some_id) {
  switch (rule) {
    case NodeErrorRule::ignored:
      return false;
    case NodeErrorRule::any:
      return true;
    case NodeErrorRule::unnamed:
    case NodeErrorRule::unnamed_or_key:
      return !names_some_id;
  }
  return false;
}

}  // namespace korvel::node
