#include "app/api/command_table.h"

#include <algorithm>

namespace korvel::desktop {

const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name) {
  const auto first = std::lower_bound(
      rows.begin(), rows.end(), name.size(),
      [](const CommandRow& row, std::size_t size) { return row.name.size() < size; });
  for (auto it = first; it != rows.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

ArgumentError argument_error(std::string_view command, std::string_view key,
                             std::string_view message) {
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" +
                       std::string(command) + "`: " + std::string(message)};
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

ArgumentError missing_argument(std::string_view command, std::string_view key) {
  return argument_error(command, key, missing_key_text(command, key));
}

}  // namespace korvel::desktop
