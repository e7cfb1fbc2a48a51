#include "platform/local_boundary/program_lookup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {
namespace {

// What glibc searches when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

std::vector<std::string_view> entries_of(std::string_view search_path) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    entries.push_back(search_path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace

std::string ProgramRefusal::text() const {
  return "not using " + path.string() + ": " + reason;
}

std::optional<std::string> program_file_refusal(const std::filesystem::path& file) {
  auto opened = open_program_file(file);
  if (opened) return std::nullopt;
  if (!opened.error().reason.empty()) return std::move(opened.error().reason);
  return fmt::format("it cannot be looked at: {}", opened.error().code.message());
}

ProgramLookup find_program_in(std::string_view name, std::string_view search_path) {
  ProgramLookup lookup;
  if (name.empty() || name.find('/') != std::string_view::npos) return lookup;
  for (std::string_view entry : entries_of(search_path)) {
    if (entry.empty() || entry.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(candidate.c_str(), X_OK) != 0) {
      continue;
    }
    if (auto refused = program_file_refusal(candidate)) {
      lookup.refused.push_back({candidate, std::move(*refused)});
      continue;
    }
    lookup.found = candidate;
    break;
  }
  return lookup;
}

ProgramLookup find_program(std::string_view name) {
  const std::optional<std::string> path = search_path();
  return find_program_in(name, path ? std::string_view(*path) : kDefaultSearchPath);
}

std::vector<std::filesystem::path> search_path_entries(std::string_view search_path) {
  std::vector<std::filesystem::path> folders;
  for (std::string_view entry : entries_of(search_path)) folders.emplace_back(entry);
  return folders;
}

std::string search_path_without_relative_entries(std::string_view search_path) {
  std::string kept;
  for (std::string_view entry : entries_of(search_path)) {
    if (entry.empty() || entry.front() != '/') continue;
    if (!kept.empty()) kept += ':';
    kept += entry;
  }
  return kept;
}

std::string search_path_of_checked_folders(std::string_view search_path) {
  std::string kept;
  for (std::string_view entry : entries_of(search_path)) {
    if (entry.empty() || entry.front() != '/') continue;
    if (program_folder_refusal(std::filesystem::path(entry))) continue;
    if (!kept.empty()) kept += ':';
    kept += entry;
  }
  return kept;
}

std::optional<std::string> search_path() {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace korvel::platform::local_boundary
