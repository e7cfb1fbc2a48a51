// The project UI state commands: usage, runners and command usage of a project, read from and
// written to the local state file under one lock. They need no node.

#include <chrono>
#include <limits>

#include "app/commands/gen/project_data_commands.h"
#include "app/stores/project_ui_state.h"
#include "app/stores/store_folder.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/read.h"
#include "protocol/json/uuid.h"

namespace korvel::app {
namespace {

// The project key: the id read as a UUID, written lower-case and hyphenated.
Result<std::string> project_key(const std::string& text) {
  auto id = json::parse_uuid(text);
  if (!id) return std::move(id.error());
  return json::to_string(*id);
}

template <class T>
std::string list_json(const std::vector<T>& entries) {
  std::string out = "[";
  for (const T& e : entries) {
    if (out.size() > 1) out += ',';
    codec::append_json_text(out, e);
  }
  return out + "]";
}

// Runs `change` on the state read under the store locks (the folder's, which other programs take
// too, and this program's) and writes the result when it says so.
template <class Change>
Answer change_state(WaitingCommandScope& scope, const handlers::ProjectDataOwners& owners,
                    Change change) {
  const auto path = owners.paths.project_ui_state_file();
  // The folder's lock first: waiting for another program holds no lock of this one's.
  auto folder_lock = lock_store_folder(scope, path, owners.store_locks.folder_turns());
  if (!folder_lock) {
    return Answer::error("failed to write " + path.string() + ": " +
                         folder_lock.error().full_text());
  }
  auto lock = owners.store_locks.hold_project_ui_state();
  ProjectUiStateRead read = read_project_ui_state(path);
  if (read.failure) return Answer::error(read.failure->full_text());
  auto [answer, write] = change(read.state);
  if (write) {
    if (auto written = write_project_ui_state(path, read.state, read.unreadable); !written) {
      return Answer::error(written.error().full_text());
    }
  }
  return answer;
}

template <class T, class Args, class Member, class Merge>
Answer load_list(const handlers::ProjectDataOwners& owners, const Args& args, Member member,
                 Merge merge) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  const auto path = owners.paths.project_ui_state_file();
  auto lock = owners.store_locks.hold_project_ui_state();
  ProjectUiStateRead read = read_project_ui_state(path);
  if (read.failure) return Answer::error(read.failure->full_text());
  ProjectUiState& state = read.state;
  auto& map = state.*member;
  auto it = map.find(*key);
  std::vector<T> entries = it == map.end() ? std::vector<T>{} : it->second;
  return Answer::json_text(list_json(merge(std::move(entries))));
}

template <class T, class Args, class Member, class Merge>
Answer save_list(WaitingCommandScope& scope, const handlers::ProjectDataOwners& owners,
                 const Args& args, Member member, Merge merge) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  std::vector<T> merged = merge(args.entries);
  return change_state(scope, owners, [&](ProjectUiState& state) {
    auto& map = state.*member;
    if (merged.empty()) {
      map.erase(*key);
    } else {
      map.insert_or_assign(*key, std::move(merged));
    }
    return std::pair{Answer::null(), true};
  });
}

}  // namespace

namespace handlers {

Answer run(const desktop::LoadProjectUsageArgs&, WaitingCommand&, const ProjectDataOwners& owners) {
  const auto path = owners.paths.project_ui_state_file();
  auto lock = owners.store_locks.hold_project_ui_state();
  const ProjectUiStateRead read = read_project_ui_state(path);
  if (read.failure) return Answer::error(read.failure->full_text());
  const ProjectUiState& state = read.state;
  std::string out = "{";
  for (const auto& [key, entry] : state.project_usage) {
    if (out.size() > 1) out += ',';
    out += json::quoted(key) + ":" + codec::to_json_text(entry);
  }
  return Answer::json_text(out + "}");
}

Answer run(const desktop::RecordProjectUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return change_state(context.scope, owners, [&](ProjectUiState& state) {
    auto& entry = state.project_usage[*key];
    if (entry.count < std::numeric_limits<std::uint64_t>::max()) ++entry.count;
    entry.last_used_at_ms = now;
    return std::pair{Answer::json_text(codec::to_json_text(entry)), true};
  });
}

Answer run(const desktop::ForgetProjectUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  return change_state(context.scope, owners, [&](ProjectUiState& state) {
    const bool removed = state.project_usage.erase(*key) > 0;
    return std::pair{Answer::null(), removed};
  });
}

Answer run(const desktop::LoadProjectRunnersArgs& args, WaitingCommand&,
           const ProjectDataOwners& owners) {
  return load_list<ProjectRunnerEntry>(owners, args, &ProjectUiState::runners,
                                       merge_project_runners);
}

Answer run(const desktop::SaveProjectRunnersArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return save_list<ProjectRunnerEntry>(context.scope, owners, args, &ProjectUiState::runners,
                                       merge_project_runners);
}

Answer run(const desktop::LoadProjectCommandUsageArgs& args, WaitingCommand&,
           const ProjectDataOwners& owners) {
  return load_list<ProjectCommandUsageEntry>(owners, args, &ProjectUiState::command_usage,
                                             merge_project_command_usage);
}

Answer run(const desktop::SaveProjectCommandUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return save_list<ProjectCommandUsageEntry>(
      context.scope, owners, args, &ProjectUiState::command_usage, merge_project_command_usage);
}

}  // namespace handlers
}  // namespace korvel::app
