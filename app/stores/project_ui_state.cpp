#include "app/stores/project_ui_state.h"

#include <chrono>
#include <limits>
#include <map>

#include "core/files/move_aside.h"
#include "core/files/owner_only_file.h"
#include "core/files/text_file.h"
#include "core/text_trim.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/json/pretty_text.h"

namespace korvel::app {
namespace {

// The state is a few kilobytes; a file far larger than any real one is not ours to parse.
constexpr std::size_t kMaxStateFile = std::size_t{64} << 20;

}  // namespace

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
  auto text = files::read_utf8_file(path, kMaxStateFile);
  if (text && !*text) return {};
  if (!text) return {{}, true};
  auto state = codec::read_json_text_document<ProjectUiState>(**text);
  if (!state) return {{}, true};
  return {std::move(*state), false};
}

Status<> write_project_ui_state(const std::filesystem::path& path, const ProjectUiState& state,
                                bool move_aside_first) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error{"failed to create " + path.parent_path().string()};
  }
  if (move_aside_first) {
    // Kept for the user to look at; a failure leaves it where it is and nothing is written.
    if (auto aside = files::move_aside_unreadable(path); !aside) {
      return Error{"failed to write " + path.string()};
    }
  }
  const std::string text = json::reindent_pretty(codec::to_json_text(state));
  auto written = files::replace_owner_only_file(path, text, files::TempOnFailure::remove);
  if (!written) return Error{"failed to write " + path.string()};
  return Unit{};
}

}  // namespace korvel::app
