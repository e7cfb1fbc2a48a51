#include "app/commands/all_commands.h"

#include <algorithm>

namespace korvel::desktop {
namespace {

std::vector<CommandRow> merged_rows(const std::vector<std::span<const CommandRow>>& families) {
  std::vector<CommandRow> rows;
  for (auto family : families) rows.insert(rows.end(), family.begin(), family.end());
  std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return rows;
}

}  // namespace

std::span<const CommandRow> all_command_rows() {
  // Built once from the families' fixed tables and never changed afterwards.
  static const std::vector<CommandRow> rows = merged_rows(family_command_rows());
  return rows;
}

std::span<const CommandRow> all_plugin_command_rows() {
  static const std::vector<CommandRow> rows = merged_rows(plugin_family_command_rows());
  return rows;
}

const CommandRow* find_any_command(std::string_view name) {
  if (name.starts_with("plugin:")) return find_command(all_plugin_command_rows(), name);
  return find_command(all_command_rows(), name);
}

}  // namespace korvel::desktop
