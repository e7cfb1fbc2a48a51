/*
 * Reads and writes the per-project front end state as one JSON document, and reconciles a page's
 * save of a whole list with what the file holds by then. The reconciliation works per key on three
 * sides: the file's entry, the page's entry and the JSON text of the entry as the page read it,
 * where equal text means unchanged. page_list_items makes that third side, and merge_page_list
 * takes it back together with the page's edit. Runners and commands go through the same templates,
 * which find key_of and both_changed by overload.
 */
#include "app/stores/project_ui_state.h"

#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "app/log/app_log.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/text_trim.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json/value.h"

namespace korvel::app {
std::vector<ProjectCommandUsageEntry> merge_project_command_usage(
    std::vector<ProjectCommandUsageEntry> entries) {
  // The map joins duplicates and also fixes the order of the result, whatever the order of the
  // input.
  std::map<std::string, ProjectCommandUsageEntry> merged;
  for (ProjectCommandUsageEntry& e : entries) {
    std::string command = trim_white_space(e.command);
    if (command.empty()) continue;
    auto [it, fresh] = merged.try_emplace(command);
    // The map's key is dropped at the end, so the entry has to carry the trimmed command itself.
    if (fresh) it->second.command = command;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The room left is tested before adding, since an unsigned sum would wrap: with 5 below the
    // maximum held and 10 to add, the count stays at the maximum.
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
    // This check comes before the insertion, so a later entry that fails it, such as one with an
    // empty command, does not displace an earlier valid one of the same id.
    if (e.id.empty() || e.command.empty() || !(e.custom || e.pinned)) continue;
    // The later runner replaces the earlier one whole; no field of the two is combined, unlike the
    // counts of commands.
    merged.insert_or_assign(e.id, std::move(e));
  }
  std::vector<ProjectRunnerEntry> out;
  for (auto& [key, e] : merged) out.push_back(std::move(e));
  return out;
}

namespace {

// The text that identifies an entry within its list. The reference points into the entry and lives
// only as long as it does.
const std::string& key_of(const ProjectRunnerEntry& entry) {
  return entry.id;
}
const std::string& key_of(const ProjectCommandUsageEntry& entry) {
  return entry.command;
}

// The texts must come from the same codec call that merge_against compares with, or untouched
// entries would look changed.
template <class T>
PageListItems items_of(const std::vector<T>& entries) {
  PageListItems items;
  for (const T& entry : entries) items.insert_or_assign(key_of(entry), codec::to_json_text(entry));
  return items;
}

// Both changed one runner: the page's edit is the later act; a removal does not take the other's
// change away unseen.
std::optional<ProjectRunnerEntry> both_changed(const ProjectRunnerEntry& theirs,
                                               const ProjectRunnerEntry* ours, const std::string*) {
  // A null `ours` means the page removed the runner. The unnamed parameter lets merge_against call
  // both overloads alike.
  return ours ? *ours : theirs;
}

// Both counted a command: the uses the page added since its read come on top of the file's.
std::optional<ProjectCommandUsageEntry> both_changed(const ProjectCommandUsageEntry& theirs,
                                                     const ProjectCommandUsageEntry* ours,
                                                     const std::string* read) {
  if (!ours) return theirs;
  // Without a read text the whole count of the page is new: a command that both sides added, with
  // 2 and 3 uses, ends at 5. A member that is missing or of another kind leaves these defaults
  // too.
  std::uint64_t read_count = 0;
  bool read_pinned = false;
  if (read) {
    // The text this program wrote of the entry, its count and pin members.
    auto was = json::parse_value(*read);
    if (was && was->kind() == json::Kind::Object) {
      const json::Value* count = was->as_object().find("count");
      if (count && count->kind() == json::Kind::U64) read_count = count->as_u64();
      const json::Value* pinned = was->as_object().find("pinned");
      read_pinned = pinned && pinned->kind() == json::Kind::Bool && pinned->as_bool();
    }
  }
  ProjectCommandUsageEntry merged = *ours;
  // Only the uses since the read are added, so that those both sides started from count once: read
  // 5, page 8 and file 7 give 7 + 3 = 10. A page count below the one read adds nothing instead of
  // wrapping.
  const std::uint64_t added = ours->count > read_count ? ours->count - read_count : 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  merged.count = added > max - theirs.count ? max : theirs.count + added;
  // A pin the page left as it read it is the other's.
  if (ours->pinned == read_pinned) merged.pinned = theirs.pinned;
  return merged;
}

// Merges by key, where being absent is a state like any other: a null entry pointer stands for a
// removal. The side that differs from the read text wins; both_changed decides when both differ
// and the file still has the entry.
template <class T>
std::vector<T> merge_against(std::vector<T> theirs, std::vector<T> ours,
                             const std::optional<PageListItems>& read) {
  std::map<std::string, T> their_items;
  for (T& entry : theirs) their_items.insert_or_assign(key_of(entry), std::move(entry));
  std::map<std::string, T> our_items;
  for (T& entry : ours) our_items.insert_or_assign(key_of(entry), std::move(entry));
  auto read_text = [&](const std::string& key) -> const std::string* {
    if (!read) return nullptr;
    auto found = read->find(key);
    return found == read->end() ? nullptr : &found->second;
  };
  // Absent now and absent at the read counts as unchanged; present on one side only is a change,
  // which is how additions and removals are noticed.
  auto same = [](const T* entry, const std::string* text) {
    if (!entry || !text) return !entry && !text;
    return codec::to_json_text(*entry) == *text;
  };
  std::map<std::string, T> merged;
  auto take = [&](const std::string& key, const T* entry) {
    if (entry) merged.insert_or_assign(key, *entry);
  };
  // Keys found only in `read` are left out: both sides removed those entries, so nothing is to be
  // decided.
  std::set<std::string> keys;
  for (const auto& [key, entry] : their_items) keys.insert(key);
  for (const auto& [key, entry] : our_items) keys.insert(key);
  for (const std::string& key : keys) {
    // These pointers stay valid because neither map is altered during the loop.
    const T* their = their_items.contains(key) ? &their_items.at(key) : nullptr;
    const T* our = our_items.contains(key) ? &our_items.at(key) : nullptr;
    const std::string* was = read_text(key);
    // A page that never read the list saw none of the file's items: it removes none of them.
    if (!read && !our) {
      take(key, their);
    } else if (same(our, was)) {
      // The page did not touch the entry, so the file's side stands, including its removal when
      // `their` is null.
      take(key, their);
    } else if (same(their, was)) {
      // Only the page made a change; a null `our` removes the entry from the result.
      take(key, our);
    } else if (their) {
      if (auto entry = both_changed(*their, our, was)) merged.insert_or_assign(key, *entry);
    } else {
      // The other removed what the page changed or added: the page's edit is the later act.
      take(key, our);
    }
  }
  std::vector<T> out;
  for (auto& [key, entry] : merged) out.push_back(std::move(entry));
  return out;
}

}  // namespace

PageListItems page_list_items(const std::vector<ProjectRunnerEntry>& entries) {
  return items_of(entries);
}

PageListItems page_list_items(const std::vector<ProjectCommandUsageEntry>& entries) {
  return items_of(entries);
}

std::vector<ProjectRunnerEntry> merge_page_list(std::vector<ProjectRunnerEntry> theirs,
                                                std::vector<ProjectRunnerEntry> ours,
                                                const std::optional<PageListItems>& read) {
  // The file's list is normalised first so that its keys meet the page's: a stored id with blanks
  // around it would otherwise count as another runner. `ours` is used as it comes, so the caller
  // has to merge it beforehand.
  return merge_against(merge_project_runners(std::move(theirs)), std::move(ours), read);
}

std::vector<ProjectCommandUsageEntry> merge_page_list(std::vector<ProjectCommandUsageEntry> theirs,
                                                      std::vector<ProjectCommandUsageEntry> ours,
                                                      const std::optional<PageListItems>& read) {
  return merge_against(merge_project_command_usage(std::move(theirs)), std::move(ours), read);
}

ProjectUiStateRead read_project_ui_state(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kProjectUiState, path);
  // An error that is not about the content says nothing of what the file holds, so it becomes
  // `failure` and leaves `unreadable` false; otherwise a file that merely could not be opened
  // would be moved aside.
  if (!text && !text.error().is_content()) {
    return {{},
            false,
            Error{"failed to read " + files::path_utf8(path), text.error().error.full_text()},
            std::nullopt};
  }
  if (!text) return {{}, true, std::nullopt, text.error().error};
  // No text and no error gives an empty state with no flag set, so the next write has nothing to
  // move aside.
  if (!*text) return {};
  auto state = codec::read_json_text_document<ProjectUiState>(**text);
  if (!state) return {{}, true, std::nullopt, Error{state.error().to_string()}};
  return {std::move(*state), false, std::nullopt, std::nullopt};
}

void tell_of_unreadable_project_ui_state(const std::filesystem::path& path, AppLog& log) {
  const ProjectUiStateRead read = read_project_ui_state(path);
  // A `failure` is not logged here, since it leaves `unreadable` false.
  if (!read.unreadable) return;
  log.log(LogLevel::warn, "korvel_app_lib::project_ui_state",
          "ignoring unreadable project UI state file",
          {{"error", read.damage ? read.damage->full_text() : std::string()},
           {"path", files::path_utf8(path)}});
}

Status<> write_project_ui_state(const std::filesystem::path& path, const ProjectUiState& state,
                                bool move_aside_first) {
  using Kind = files::StoreWriteError::Kind;
  // The whole text is built before the store is touched.
  const std::string text = json::reindent_pretty(codec::to_json_text(state));
  // An unreadable file is kept for the user to look at; when it cannot be moved, nothing is
  // written over it.
  auto written = files::write_store_text(
      files::stores::kProjectUiState, path, text,
      move_aside_first ? files::StoreFound::unreadable : files::StoreFound::readable);
  if (written) return Unit{};
  // The first two kinds return a message without the cause; the others leave the switch to get it
  // appended below.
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
