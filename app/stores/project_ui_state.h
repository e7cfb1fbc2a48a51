#pragma once

// The per-project state of the front end kept on this machine ("project-ui-state.json"):
// command usage, project usage and runners, each keyed by project id.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "protocol/app_files.h"

namespace korvel::app {

class AppLog;

using proto::ProjectCommandUsageEntry;
using proto::ProjectRunnerEntry;
using proto::ProjectUiState;

// Trimmed commands, one entry per command (counts added, saturating; pinned if any was), in byte
// order; empty commands dropped.
std::vector<ProjectCommandUsageEntry> merge_project_command_usage(
    std::vector<ProjectCommandUsageEntry> entries);
// Trimmed texts; kept when id and command are not empty and the runner is custom or pinned; the
// later of two with one id wins; in byte order of the id.
std::vector<ProjectRunnerEntry> merge_project_runners(std::vector<ProjectRunnerEntry> entries);

// A list as a page read it, item by item: each item's key (a runner's id, a command) and its
// JSON text.
using PageListItems = std::map<std::string, std::string>;
PageListItems page_list_items(const std::vector<ProjectRunnerEntry>& entries);
PageListItems page_list_items(const std::vector<ProjectCommandUsageEntry>& entries);

// A page's save of a whole list (`ours`, merged as above), merged item by item against the list
// the file holds now (`theirs`) and the one the page read (`read`, none when it never did): an
// item the page left as it read it is the file's (changed or removed by another page or instance
// meanwhile); one the page added, changed or removed is the page's, unless another changed it too:
// then a runner the page removed stays as the other left it, and one both changed is the page's;
// a command's count keeps both's uses, and its pin is the page's where the page changed it. A page
// that read nothing removes nothing. In the order of the merge above.
std::vector<ProjectRunnerEntry> merge_page_list(std::vector<ProjectRunnerEntry> theirs,
                                                std::vector<ProjectRunnerEntry> ours,
                                                const std::optional<PageListItems>& read);
std::vector<ProjectCommandUsageEntry> merge_page_list(std::vector<ProjectCommandUsageEntry> theirs,
                                                      std::vector<ProjectCommandUsageEntry> ours,
                                                      const std::optional<PageListItems>& read);

// What a read found: the state, and whether the file was there but not a valid state (it is
// moved aside before the next write), or could not be opened or read at all ("failed to read
// {path}: {cause}"; it is left alone and nothing may be written over it).
struct ProjectUiStateRead {
  ProjectUiState state;
  bool unreadable = false;
  std::optional<Error> failure;
  std::optional<Error> damage;  // why an unreadable file is not read
};
ProjectUiStateRead read_project_ui_state(const std::filesystem::path& path);
// Tells `log`, once at the start, of a state file that is read as empty because it cannot be
// read: "ignoring unreadable project UI state file", with its path and why. The file is kept.
void tell_of_unreadable_project_ui_state(const std::filesystem::path& path, AppLog& log);
// Errors: "failed to create {folder}", "failed to write {path}", "failed to write {path}: {the
// refusal of a state past what its reader takes}".
Status<> write_project_ui_state(const std::filesystem::path& path, const ProjectUiState& state,
                                bool move_aside_first);

}  // namespace korvel::app
