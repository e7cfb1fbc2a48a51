// The project UI state commands: usage, runners and command usage of a project, read from and
// written to the local state file, each change under the store folder's lock. They need no node,
// and the file's work runs on a call's own thread (store_calls.h).

#include <chrono>
#include <limits>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/project_data_commands.h"
#include "app/state/app_state.h"
#include "app/state/page_reads.h"
#include "app/stores/project_ui_state.h"
#include "app/stores/store_calls.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/read.h"
#include "protocol/json/uuid.h"

namespace korvel::app {
namespace {

constexpr std::string_view kRunnersList = "runners";
constexpr std::string_view kCommandUsageList = "command_usage";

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

// The state as the file holds it, read on a call's own thread (store_calls.h). A change replaces
// the file whole, so a read needs no lock: it sees the old state or the new.
Result<ProjectUiState> read_state(WaitingCommand& context,
                                  const handlers::ProjectDataOwners& owners) {
  const auto path = owners.paths.project_ui_state_file();
  auto read = named_path_call<ProjectUiStateRead>(
      context.state.named_paths, context.scope, kStoreReadLimit,
      [path]() -> Result<ProjectUiStateRead> { return read_project_ui_state(path); });
  if (!read)
    return Error{"failed to read " + files::path_utf8(path) + ": " + read.error().full_text()};
  if (read->failure) return std::move(*read->failure);
  return std::move(read->state);
}

// Runs `change` (which owns what it captures: it runs on the call's own thread) on the state
// read in this program's turn at the store folder and under the folder's lock, which other
// programs take too, and writes the result when it says so.
template <class Change>
Answer change_state(WaitingCommand& context, const handlers::ProjectDataOwners& owners,
                    Change change) {
  const auto path = owners.paths.project_ui_state_file();
  auto changed = change_in_store_folder<Answer>(
      context.scope, context.state.named_paths, owners.store_locks.folder_turns(), path,
      [path, change = std::move(change)]() mutable -> Result<Answer> {
        ProjectUiStateRead read = read_project_ui_state(path);
        if (read.failure) return std::move(*read.failure);
        auto [answer, write] = change(read.state);
        if (write) KORVEL_TRY(write_project_ui_state(path, read.state, read.unreadable));
        return std::move(answer);
      });
  if (!changed) {
    return Answer::error("failed to write " + files::path_utf8(path) + ": " +
                         changed.error().full_text());
  }
  if (!*changed) return Answer::error(changed->error().full_text());
  return std::move(**changed);
}

// The name a page's read of a project's list is remembered by (page_reads.h).
std::string page_list_name(std::string_view list, const std::string& project) {
  return std::string(list) + "/" + project;
}

template <class T, class Args, class Member, class Merge>
Answer load_list(WaitingCommand& context, const handlers::ProjectDataOwners& owners,
                 const Args& args, Member member, Merge merge, std::size_t most,
                 std::string_view list) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  auto state = read_state(context, owners);
  if (!state) return Answer::error(state.error().full_text());
  auto& map = (*state).*member;
  auto it = map.find(*key);
  std::vector<T> entries = merge(it == map.end() ? std::vector<T>{} : it->second);
  // Saved within the bound; a file written by hand may hold more.
  if (auto past = desktop::past_answer_bound(entries.size(), most, "saved entries")) {
    return Answer::error(std::move(*past));
  }
  const std::string name = page_list_name(list, *key);
  owners.page_reads.found(name, page_list_items(entries));
  owners.page_reads.remember(context.call.window, name, page_list_items(entries));
  return Answer::json_text(list_json(entries));
}

// What a save wrote, and the list as the file held it before when the save was this instance's
// first sight of it.
template <class T>
struct SavedList {
  std::vector<T> merged;
  std::optional<PageListItems> first_found;
};

// The page's list merged, item by item, against what the file holds now and what the page read
// (merge_page_list), in this program's turn at the store folder and under the folder's lock, which
// other instances take too: what another page or instance added or changed meanwhile stays.
template <class T, class Args, class Member, class Merge>
Answer save_list(WaitingCommand& context, const handlers::ProjectDataOwners& owners,
                 const Args& args, Member member, Merge merge, std::string_view list) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  const std::string page = context.call.window;
  const std::string name = page_list_name(list, *key);
  const auto path = owners.paths.project_ui_state_file();
  auto saved = change_in_store_folder<SavedList<T>>(
      context.scope, context.state.named_paths, owners.store_locks.folder_turns(), path,
      [path, key = *key, member, merge, ours = merge(args.entries),
       read = owners.page_reads.read_by(page, name),
       first = owners.page_reads.first_found(name)]() mutable -> Result<SavedList<T>> {
        ProjectUiStateRead found = read_project_ui_state(path);
        if (found.failure) return std::move(*found.failure);
        auto& map = found.state.*member;
        auto it = map.find(key);
        std::vector<T> theirs = it == map.end() ? std::vector<T>{} : std::move(it->second);
        // A page that never read the list: the base is the list as this instance first found
        // it, which is the file's now when this save is the instance's first sight of it.
        std::optional<PageListItems> now;
        if (!first) now = page_list_items(merge(theirs));
        if (!read) read = first ? first : now;
        std::vector<T> merged = merge_page_list(std::move(theirs), std::move(ours), read);
        if (merged.empty()) {
          map.erase(key);
        } else {
          map.insert_or_assign(key, merged);
        }
        KORVEL_TRY(write_project_ui_state(path, found.state, found.unreadable));
        return SavedList<T>{std::move(merged), std::move(now)};
      },
      // In the turn: the page's next save builds on the list as written, in the order written.
      [&](const SavedList<T>& saved) {
        if (saved.first_found) owners.page_reads.found(name, *saved.first_found);
        owners.page_reads.remember(page, name, page_list_items(saved.merged));
      });
  if (!saved) {
    return Answer::error("failed to write " + path.string() + ": " + saved.error().full_text());
  }
  if (!*saved) return Answer::error(saved->error().full_text());
  return Answer::null();
}

}  // namespace

namespace handlers {

Answer run(const desktop::LoadProjectUsageArgs&, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  auto state = read_state(context, owners);
  if (!state) return Answer::error(state.error().full_text());
  std::string out = "{";
  for (const auto& [key, entry] : state->project_usage) {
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
  return change_state(context, owners, [key = *key, now](ProjectUiState& state) {
    auto& entry = state.project_usage[key];
    if (entry.count < std::numeric_limits<std::uint64_t>::max()) ++entry.count;
    entry.last_used_at_ms = now;
    return std::pair{Answer::json_text(codec::to_json_text(entry)), true};
  });
}

Answer run(const desktop::ForgetProjectUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  auto key = project_key(args.project_id);
  if (!key) return Answer::error(key.error().full_text());
  return change_state(context, owners, [key = *key](ProjectUiState& state) {
    const bool removed = state.project_usage.erase(key) > 0;
    return std::pair{Answer::null(), removed};
  });
}

Answer run(const desktop::LoadProjectRunnersArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return load_list<ProjectRunnerEntry>(context, owners, args, &ProjectUiState::runners,
                                       merge_project_runners,
                                       desktop::kLoadProjectRunnersAnswerMaxItems, kRunnersList);
}

Answer run(const desktop::SaveProjectRunnersArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return save_list<ProjectRunnerEntry>(context, owners, args, &ProjectUiState::runners,
                                       merge_project_runners, kRunnersList);
}

Answer run(const desktop::LoadProjectCommandUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return load_list<ProjectCommandUsageEntry>(
      context, owners, args, &ProjectUiState::command_usage, merge_project_command_usage,
      desktop::kLoadProjectCommandUsageAnswerMaxItems, kCommandUsageList);
}

Answer run(const desktop::SaveProjectCommandUsageArgs& args, WaitingCommand& context,
           const ProjectDataOwners& owners) {
  return save_list<ProjectCommandUsageEntry>(context, owners, args, &ProjectUiState::command_usage,
                                             merge_project_command_usage, kCommandUsageList);
}

}  // namespace handlers
}  // namespace korvel::app
