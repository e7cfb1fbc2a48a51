/*
 * Turns session modes into shown text and recognises the factory-share tools by name. Table names
 * are derived from display names, so a renamed variant changes both.
 */
#include "client/app/display_names.h"

#include "protocol/sessions.h"

#include <array>

namespace korvel::app {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change: 'D' (68) becomes 68 - 65 + 97 = 100, 'd'. Other bytes, UTF-8 sequences
    // included, pass through as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view display_name(proto::SessionMode mode) {
  // The display names are the declared variant names, as the diagnostic text shows them.
  return proto::debug_name(mode);
}

std::string table_name(proto::SessionMode mode) {
  return lower_ascii(display_name(mode));
}

bool is_factory_share_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kTools = {
      "korvel_factory_shares", "korvel_factory_share_create", "korvel_factory_share_accept",
      "korvel_factory_share_update", "korvel_factory_share_revoke"};
  for (std::string_view tool : kTools) {
    if (name == tool) return true;
  }
  return false;
}

}  // namespace korvel::app
