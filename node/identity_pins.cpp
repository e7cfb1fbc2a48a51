/*
 * Checks and tidies the text a connection starts from (the token, an identity argument, KORVEL_
 * variables) and files daemon pins under the node's address key, so that hosts differing only in
 * letter case share one pin.
 */
#include "node/identity_pins.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/product_env.h"
#include "core/text_trim.h"
#include "platform/product_environment.h"

namespace korvel::node {
std::optional<std::string> korvel_env(std::string_view name) {
  return env::read_prefixed(name);
}

Status<> check_token(std::string_view token) {
  // Trimming serves the checks alone: a token of nothing but spaces counts as empty, while the
  // caller's own text stays as it was.
  const std::string_view t = trim_ascii_space(token);
  if (t.empty()) {
    return Error{
        "no Korvel token: KORVEL_TOKEN is empty. Inside a Korvel session the daemon sets it; if "
        "this runs from an agent's MCP server, the agent was started without the session "
        "environment"};
  }
  // A leading `$` alone is not enough to refuse a token; it must be followed by `{` or `env:`.
  const bool placeholder = (t.size() >= 2 && t.starts_with("${")) ||
                           (t.size() >= 5 && t.starts_with("$env:")) || t.starts_with("%");
  if (placeholder) {
    return Error{fmt::format(
        "no Korvel token: got the unexpanded placeholder `{}`, so KORVEL_TOKEN was not set in "
        "the process that started this one",
        t)};
  }
  return Unit{};
}

Result<identity::NodeKey> parse_identity_argument(std::string_view text) {
  std::string lowered(trim_ascii_space(text));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto key = identity::parse_node_identity_hex(lowered);
  if (!key) {
    return with_context("a node identity is 64 hex characters (korvel identity show prints it)",
                        key.error());
  }
  return *key;
}

void IdentityPins::record_daemon_pin(const NodeAddress& node, const identity::NodeKey& key) {
  daemon_pins.insert_or_assign(node.key(), key);
}

}  // namespace korvel::node
