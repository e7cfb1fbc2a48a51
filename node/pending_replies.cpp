#include "node/pending_replies.h"

#include <algorithm>

namespace korvel::node {
namespace {

bool names(std::span<const std::string> ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool node_error_fails(NodeErrorRule rule, const ReplyKey& key,
                      std::span<const std::string> named_ids) {
  // A text that names the request itself answers it, whatever the reply's own rule.
  if (!key.by_tag && names(named_ids, key.text)) return true;
  switch (rule) {
    case NodeErrorRule::ignored:
      return false;
    case NodeErrorRule::any:
      return true;
    case NodeErrorRule::unnamed:
      return named_ids.empty();
    case NodeErrorRule::unnamed_or_key:
      return named_ids.empty() || (!key.by_tag && names(named_ids, key.text));
  }
  return false;
}

}  // namespace korvel::node
