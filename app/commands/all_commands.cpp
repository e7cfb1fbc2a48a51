#include "app/commands/all_commands.h"

#include <algorithm>

namespace korvel::desktop {
namespace {

std::vector<CommandRow> merged_rows() {
  std::vector<CommandRow> rows;
  for (auto family : family_command_rows()) rows.insert(rows.end(), family.begin(), family.end());
  std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return rows;
}

}  // namespace

std::span<const CommandRow> all_command_rows() {
  // Built once from the families' fixed tables and never changed afterwards.
  static const std::vector<CommandRow> rows = merged_rows();
  return rows;
}

const CommandRow* find_any_command(std::string_view name) {
  return find_command(all_command_rows(), name);
}

}  // namespace korvel::desktop
