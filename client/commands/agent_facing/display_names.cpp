/*
 * Looks a tool name up in a fixed list; a further factory-share tool stays unrecognised until its
 * name is added and the array size raised.
 */
#include "client/commands/agent_facing/display_names.h"

#include <array>

namespace korvel::commands {

bool is_factory_share_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kTools = {
      "korvel_factory_shares", "korvel_factory_share_create", "korvel_factory_share_accept",
      "korvel_factory_share_update", "korvel_factory_share_revoke"};
  for (std::string_view tool : kTools) {
    if (name == tool) return true;
  }
  return false;
}

}  // namespace korvel::commands
