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

}  // namespace korvel::desktop
