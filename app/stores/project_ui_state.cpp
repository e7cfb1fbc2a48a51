#include "app/stores/project_ui_state.h"

#include <chrono>
#include <limits>
#include <map>

#include "app/log/app_log.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/text_trim.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/json/pretty_text.h"

namespace korvel::app {
std::vector<ProjectCommandUsageEntry> merge_project_command_usage(
    std::vector<ProjectCommandUsageEntry> entries) {
  std::map<std::string, ProjectCommandUsageEntry> merged;
  for (ProjectCommandUsageEntry& e : entries) {
    std::string command = trim_white_space(e.command);
    if (command.empty()) continue;
    auto [it, fresh] = merged.try_emplace(command);
    if (fresh) it->second.command = command;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    it->second.count = e.count > max - it->second.count ? max : it->second.count + e.count;
    it->second.pinned = it->second.pinned || e.pinned;
  }
  std::vector<ProjectCommandUsageEntry> out;
  for (auto& [key, e] : merged) out.push_back(std::move(e));
  return out;
}

std::vector<ProjectRunnerEntry> merge_project_runners(std::vector<ProjectRunnerEntry> entries) {
  std::map<std::string, ProjectRunnerEntry> merged;
  for (ProjectRunnerEntry& e : entries) {
    e.id = trim_white_space(e.id);
    e.label = trim_white_space(e.label);
    e.command = trim_white_space(e.command);
    e.cwd = trim_white_space(e.cwd);
    if (e.id.empty() || e.command.empty() || !(e.custom || e.pinned)) continue;
    merged.insert_or_assign(e.id, std::move(e));
  }
  std::vector<ProjectRunnerEntry> out;
  for (auto& [key, e] : merged) out.push_back(std::move(e));
  return out;
}

ProjectUiStateRead read_project_ui_state(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kProjectUiState, path);
  if (!text && !text.error().is_content()) {
    return {{},
            false,
            Error{"failed to read " + files::path_utf8(path), text.error().error.full_text()},
            std::nullopt};
  }
  if (!text) return {{}, true, std::nullopt, text.error().error};
  if (!*text) return {};
  auto state = codec::read_json_text_document<ProjectUiState>(**text);
  if (!state) return {{}, true, std::nullopt, Error{state.error().to_string()}};
  return {std::move(*state), false, std::nullopt, std::nullopt};
}

void tell_of_unreadable_project_ui_state(const std::filesystem::path& path, AppLog& log) {
  const ProjectUiStateRead read = read_project_ui_state(path);
  if (!read.unreadable) return;
  log.log(LogLevel::warn, "korvel_app_lib::project_ui_state",
          "ignoring unreadable project UI state file",
          {{"error", read.damage ? read.damage->full_text() : std::string()},
           {"path", files::path_utf8(path)}});
}

Status<> write_project_ui_state(const std::filesystem::path& path, const ProjectUiState& state,
                                bool move_aside_first) {
  using Kind = files::StoreWriteError::Kind;
  const std::string text = json::reindent_pretty(codec::to_json_text(state));
  // An unreadable file is kept for the user to look at; when it cannot be moved, nothing is
  // written over it.
  auto written = files::write_store_text(
      files::stores::kProjectUiState, path, text,
      move_aside_first ? files::StoreFound::unreadable : files::StoreFound::readable);
  if (written) return Unit{};
  switch (written.error().kind) {
    case Kind::folder:
      return Error{"failed to create " + files::path_utf8(path.parent_path())};
    case Kind::moving_aside:
      return Error{"failed to write " + files::path_utf8(path)};
    case Kind::past_bound:
    case Kind::file:
      break;
  }
  return Error{"failed to write " + files::path_utf8(path), written.error().error.full_text()};
}

}  // namespace korvel::app
