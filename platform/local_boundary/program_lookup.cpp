/*
 * Splits a search path into entries and tries the candidate names in each absolute one, in order,
 * until a file is both runnable and accepted by the program door's checks. Candidates refused on
 * the way are returned beside the result, so a caller can tell why an earlier match was passed
 * over. find_program alone reads this process's own settings; the other functions work on the
 * search path, endings and spelling rules handed to them.
 */
#include "platform/local_boundary/program_lookup.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files/path_text.h"
#include "platform/local_boundary/detail/program_candidate.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {
namespace {

// The views point into `search_path`, whose text must outlive them. Empty entries are kept: with
// ":" as separator, "/a::/b" gives "/a", "" and "/b", and an empty text gives one empty entry.
std::vector<std::string_view> entries_of(std::string_view search_path, const SystemNames& names) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(names.search_path_separator, start);
    if (end == std::string_view::npos) end = search_path.size();
    entries.push_back(search_path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// A system that supplies no test has no absolute entries, so a lookup there skips them all.
bool absolute(std::string_view entry, const SystemNames& names) {
  return names.absolute_entry != nullptr && names.absolute_entry(entry);
}

}  // namespace

std::string ProgramRefusal::text() const {
  return "not using " + files::path_utf8(path) + ": " + reason;
}

std::optional<std::string> program_file_refusal(const std::filesystem::path& file) {
  auto opened = open_program_file(file);
  if (opened) return std::nullopt;
  // An empty reason means the system failed the look itself, so the error code supplies the text.
  if (!opened.error().reason.empty()) return std::move(opened.error().reason);
  return fmt::format("it cannot be looked at: {}", opened.error().code.message());
}

std::vector<std::string> candidate_names(std::string_view name, std::string_view program_endings,
                                         const SystemNames& names) {
  std::vector<std::string_view> endings;
  for (std::string_view ending : entries_of(program_endings, names)) {
    if (!ending.empty()) endings.push_back(ending);
  }
  const auto ends_in = [&](std::string_view ending) {
    // The strict comparison keeps a name that is nothing but an ending, such as ".EXE", from
    // counting as already having one.
    return name.size() > ending.size() &&
           same_variable_name(name.substr(name.size() - ending.size()), ending, names);
  };
  if (endings.empty() || std::any_of(endings.begin(), endings.end(), ends_in)) {
    return {std::string(name)};
  }
  std::vector<std::string> candidates;
  for (std::string_view ending : endings) {
    std::string candidate = std::string(name) + std::string(ending);
    if (!is_batch_file(candidate)) candidates.push_back(std::move(candidate));
  }
  return candidates;
}

ProgramLookup find_program_in(std::string_view name, std::string_view search_path,
                              const SystemNames& names, std::string_view program_endings) {
  ProgramLookup lookup;
  if (name.empty() || name.find_first_of(names.path_separators) != std::string_view::npos) {
    return lookup;
  }
  const std::vector<std::string> tried = candidate_names(name, program_endings, names);
  for (std::string_view entry : entries_of(search_path, names)) {
    if (!absolute(entry, names)) continue;
    // Folders come before endings: any ending in an earlier entry wins over the first ending in a
    // later one.
    for (const std::string& file_name : tried) {
      const std::filesystem::path candidate =
          files::path_of_utf8(entry) / files::path_of_utf8(file_name);
      // Asked before the door's checks, so that an entry simply lacking the program adds no
      // refusal.
      if (!detail::runnable_file_at(candidate)) continue;
      if (auto refused = program_file_refusal(candidate)) {
        lookup.refused.push_back({candidate, std::move(*refused)});
        continue;
      }
      lookup.found = candidate;
      return lookup;
    }
  }
  return lookup;
}

ProgramLookup find_program(std::string_view name) {
  const SystemNames& names = this_systems_names();
  const std::optional<std::string> path = search_path();
  const std::optional<std::string> endings = program_endings();
  // The default stands in only for an unset PATH; one set but empty yields a single empty entry,
  // which is skipped.
  return find_program_in(name, path ? std::string_view(*path) : names.default_search_path, names,
                         endings ? std::string_view(*endings) : std::string_view());
}

std::vector<std::filesystem::path> search_path_entries(std::string_view search_path,
                                                       const SystemNames& names) {
  std::vector<std::filesystem::path> folders;
  for (std::string_view entry : entries_of(search_path, names)) folders.emplace_back(entry);
  return folders;
}

std::string search_path_without_relative_entries(std::string_view search_path,
                                                 const SystemNames& names) {
  std::string kept;
  for (std::string_view entry : entries_of(search_path, names)) {
    if (!absolute(entry, names)) continue;
    if (!kept.empty()) kept += names.search_path_separator;
    kept += entry;
  }
  return kept;
}

std::string search_path_of_checked_folders(std::string_view search_path, const SystemNames& names) {
  std::string kept;
  for (std::string_view entry : entries_of(search_path, names)) {
    // Must precede the folder check, which on Linux resolves a relative name against the current
    // folder and could accept it.
    if (!absolute(entry, names)) continue;
    // A value here is a refusal. A folder that cannot be opened is refused too, so missing entries
    // drop out.
    if (program_folder_refusal(files::path_of_utf8(entry))) continue;
    if (!kept.empty()) kept += names.search_path_separator;
    kept += entry;
  }
  return kept;
}

}  // namespace korvel::platform::local_boundary
