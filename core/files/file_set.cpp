#include "core/files/file_set.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/folder_removal.h"
#include "core/files/path_text.h"
#include "core/files/whole_read.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr std::string_view kStageKey = "stage ";
constexpr std::string_view kAsideKey = "aside ";

Result<Name> record_name(const FileSet& set) {
  return Name::of(set.main.text() + ".replace-record");
}

// What a record holds: the stage and the aside folder, one line each.
struct Record {
  Name stage;
  Name aside;
};

std::string record_text(const Record& record) {
  return fmt::format("{}{}\n{}{}\n", kStageKey, record.stage.text(), kAsideKey,
                     record.aside.text());
}

// A name of the record is one of the set's own ("{main}.…"): a record that names anything else is
// none of this change's.
Result<Name> set_name_in(std::string_view line, std::string_view key, const FileSet& set,
                         const std::string& shown) {
  if (!line.starts_with(key)) return make_error(shown + " is not a record of this change");
  KORVEL_ASSIGN_OR_RETURN(Name name, Name::of(line.substr(key.size())));
  if (!name.text().starts_with(set.main.text() + ".")) {
    return make_error(shown + " names a file that is not the database's: " + name.text());
  }
  return name;
}

Result<std::optional<Record>> read_record(const Folder& folder, const FileSet& set) {
  KORVEL_ASSIGN_OR_RETURN(const Name name, record_name(set));
  const std::filesystem::path path = folder.path() / path_of_utf8(name.text());
  const std::string shown = path_utf8(path);
  auto text = read_whole_file(path, uses::kFileSetRecordRead);
  if (!text) return with_context("reading " + shown, text.error());
  if (!*text) return std::optional<Record>();
  const std::string& whole = **text;
  const auto cut = whole.find('\n');
  if (cut == std::string::npos || !whole.ends_with('\n')) {
    return make_error(shown + " is not a record of this change");
  }
  const std::string_view first(whole.data(), cut);
  const std::string_view second(whole.data() + cut + 1, whole.size() - cut - 2);
  if (second.find('\n') != std::string_view::npos) {
    return make_error(shown + " is not a record of this change");
  }
  KORVEL_ASSIGN_OR_RETURN(Name stage, set_name_in(first, kStageKey, set, shown));
  KORVEL_ASSIGN_OR_RETURN(Name aside, set_name_in(second, kAsideKey, set, shown));
  return std::optional(Record{std::move(stage), std::move(aside)});
}

// The set's files: the main file first.
std::vector<Name> members(const FileSet& set) {
  std::vector<Name> all{set.main};
  all.insert(all.end(), set.companions.begin(), set.companions.end());
  return all;
}

// What is at `name` in `folder`: none when nothing is.
using Found = std::optional<FileStatus>;

// The bytes compared at a time.
constexpr std::size_t kCompared = std::size_t{1} << 16;

// Whether the two open files hold the same bytes.
Result<bool> same_bytes(const OpenFile& one, const OpenFile& other) {
  std::string mine(kCompared, '\0');
  std::string theirs(kCompared, '\0');
  for (std::uint64_t at = 0;; at += kCompared) {
    KORVEL_ASSIGN_OR_RETURN(const std::size_t got, one.read_at(at, mine));
    KORVEL_ASSIGN_OR_RETURN(const std::size_t other_got, other.read_at(at, theirs));
    if (got != other_got) return false;
    if (got == 0) return true;
    if (std::string_view(mine).substr(0, got) != std::string_view(theirs).substr(0, got)) {
      return false;
    }
  }
}

// Whether the file kept aside under the member's name is the one here: one file under both names
// (a second name, or a move an earlier run made that reached the disk only half), or, where the
// file system makes no second names, a copy of it that holds the same bytes.
Result<bool> kept_aside(const Folder& folder, const Folder& aside, const Name& member,
                        const Found& here, const Found& there) {
  if (!here || !there) return false;
  if (here->identity == there->identity) return true;
  if (here->size != there->size) return false;
  KORVEL_ASSIGN_OR_RETURN(const OpenFile one, folder.open_file(member, uses::kKeptCopySource));
  KORVEL_ASSIGN_OR_RETURN(const OpenFile other, aside.open_file(member, uses::kKeptCopySource));
  return same_bytes(one, other);
}

// Gives each file of the set at its name a second name in `aside` (or, where the file system
// makes none, a copy synced under that name: Folder::keep_into), from wherever a run before
// stopped: a file there already that is the one here (under both names, or its copy) stays. A
// companion that differs from the one aside is the newer journal of the main file both places
// hold (a program opened the database between two steps) and takes its place; any other file
// that differs was made again (or, kept by a copy, changed) since, and is refused.
Status<> link_aside(const Folder& folder, const Folder& aside, const FileSet& set) {
  bool main_is_aside = false;
  for (const Name& member : members(set)) {
    KORVEL_ASSIGN_OR_RETURN(const Found here, folder.status_of(member));
    KORVEL_ASSIGN_OR_RETURN(const Found there, aside.status_of(member));
    const bool is_main = member.text() == set.main.text();
    KORVEL_ASSIGN_OR_RETURN(const bool kept, kept_aside(folder, aside, member, here, there));
    if (is_main) main_is_aside = kept;
    if (!here || kept) continue;
    if (there && !(main_is_aside && !is_main)) {
      return make_error(fmt::format(
          "a change of {} was cut short and {} was made again or changed since: both it and {} "
          "are kept as they are; move one of them away, then try again",
          path_utf8(folder.path() / path_of_utf8(set.main.text())),
          path_utf8(folder.path() / path_of_utf8(member.text())),
          path_utf8(aside.path() / path_of_utf8(member.text()))));
    }
    if (there) KORVEL_TRY(aside.remove(member));
    KORVEL_TRY(folder.keep_into(member, aside, member, uses::kKeptCopySource, uses::kKeptCopy));
  }
  return aside.sync();
}

// Steps 3 to 7 of the change the record states, from wherever a run before stopped. Every step
// looks first: what is done already is not done again.
Status<> carry_out(const Folder& folder, const FileSet& set, const Record& record) {
  KORVEL_ASSIGN_OR_RETURN(const Name record_file, record_name(set));
  KORVEL_ASSIGN_OR_RETURN(const auto stage, folder.status_of(record.stage));
  if (stage) {
    KORVEL_ASSIGN_OR_RETURN(const Folder aside, folder.subfolder(record.aside, *set.aside_use));
    KORVEL_TRY(link_aside(folder, aside, set));
    // The old journals leave before the new main file comes: no reader finds it beside them.
    for (const Name& companion : set.companions) KORVEL_TRY(folder.remove(companion));
    KORVEL_TRY(folder.sync());
    KORVEL_TRY(folder.rename(record.stage, set.main, OnNameHeld::replace));
  } else {
    // The stage is synced before the record is written: gone, it took the main file's name. With
    // no main file either, something else took it away, and the set replaced is all there is.
    KORVEL_ASSIGN_OR_RETURN(const auto main, folder.status_of(set.main));
    if (!main) {
      return make_error(fmt::format(
          "a change of {} was cut short and neither its new file {} nor {} is there; the files "
          "it replaced are in {}",
          path_utf8(folder.path() / path_of_utf8(set.main.text())), record.stage.text(),
          set.main.text(), path_utf8(folder.path() / path_of_utf8(record.aside.text()))));
    }
  }
  KORVEL_TRY(folder.remove(record_file));
  return folder.sync();
}

// Undoes a change that failed before its stage took the main file's name: each file of the set
// has its name here again, its second name aside goes, then the record and the emptied aside
// folder. Whatever cannot be undone stays with the record, for the next run to carry the change
// on.
Status<> put_back(const Folder& folder, const FileSet& set, const Record& record) {
  KORVEL_ASSIGN_OR_RETURN(const Name record_file, record_name(set));
  FolderUse existing = *set.aside_use;
  existing.missing = FolderMissing::refused;
  auto aside = folder.subfolder(record.aside, existing);
  if (aside) {
    for (const Name& member : members(set)) {
      KORVEL_ASSIGN_OR_RETURN(const Found there, aside->status_of(member));
      if (!there) continue;
      KORVEL_ASSIGN_OR_RETURN(Found here, folder.status_of(member));
      if (!here) {
        KORVEL_TRY(
            aside->keep_into(member, folder, member, uses::kKeptCopySource, uses::kKeptCopy));
        KORVEL_ASSIGN_OR_RETURN(here, folder.status_of(member));
      }
      KORVEL_TRY(folder.sync());
      KORVEL_ASSIGN_OR_RETURN(const bool kept, kept_aside(folder, *aside, member, here, there));
      if (kept) KORVEL_TRY(aside->remove(member));
    }
  }
  KORVEL_TRY(folder.sync());
  KORVEL_TRY(folder.remove(record_file));
  KORVEL_TRY(folder.sync());
  // Only an emptied folder goes: a file left in it is the user's.
  if (auto left = aside ? aside->list() : Result<std::vector<std::string>>(aside.error());
      left && left->empty()) {
    (void)remove_folder_and_files(folder, record.aside, existing);
  }
  return Unit{};
}

// The aside folder's name: `aside`, else "{aside}-{n}" for the first n nothing holds.
Result<Name> free_aside_name(const Folder& folder, const std::string& aside) {
  for (int n = 1;; ++n) {
    KORVEL_ASSIGN_OR_RETURN(Name name, Name::of(n == 1 ? aside : fmt::format("{}-{}", aside, n)));
    KORVEL_ASSIGN_OR_RETURN(const auto held, folder.status_of(name));
    if (!held) return name;
  }
}

}  // namespace

Result<std::optional<std::string>> complete_file_set_change(const Folder& folder,
                                                            const FileSet& set) {
  KORVEL_ASSIGN_OR_RETURN(const auto record, read_record(folder, set));
  if (!record) return std::optional<std::string>();
  KORVEL_TRY(carry_out(folder, set, *record));
  return std::optional(path_utf8(folder.path() / path_of_utf8(record->aside.text())));
}

Result<std::string> replace_file_set(const Folder& folder, const FileSet& set, const Name& stage) {
  KORVEL_ASSIGN_OR_RETURN(const Name record_file, record_name(set));
  KORVEL_ASSIGN_OR_RETURN(Name aside, free_aside_name(folder, set.aside));
  const Record record{stage, std::move(aside)};
  if (auto written = folder.replace(record_file, record_text(record), uses::kFileSetRecord);
      !written) {
    (void)folder.remove(stage);
    // What the file system refuses is said of the database, never of the change's own record.
    if (auto refusal = refusal_said_of(path_utf8(folder.path() / path_of_utf8(set.main.text())),
                                       written.error())) {
      return std::move(*refusal);
    }
    return std::move(written.error());
  }
  auto done = carry_out(folder, set, record);
  if (!done) {
    // Once the stage has the main file's name the change stands; until then it is undone, and the
    // stage goes only with the record, which alone says the stage is still to be placed.
    auto staged = folder.status_of(stage);
    if (staged && *staged && put_back(folder, set, record)) (void)folder.remove(stage);
    return std::move(done.error());
  }
  return path_utf8(folder.path() / path_of_utf8(record.aside.text()));
}

}  // namespace korvel::files
