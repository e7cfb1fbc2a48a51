#include "platform/local_boundary/program_lookup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvel::platform::local_boundary {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
// What glibc searches when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

bool trusted_owner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

std::string mode_text(mode_t mode) {
  return fmt::format("mode {:04o}", mode & 07777);
}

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

// The folder that holds a program, and every folder above it: each this account's or root's;
// others may write the holding folder never, a folder above it only with its sticky bit.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec)
    return fmt::format("its folder {} cannot be looked at: {}", folder.string(), ec.message());
  std::filesystem::path at;
  std::vector<std::filesystem::path> chain;
  for (const auto& part : real) chain.push_back(at /= part);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    struct stat info {};
    if (::stat(chain[i].c_str(), &info) != 0) {
      return fmt::format("its folder {} cannot be looked at: {}", chain[i].string(),
                         std::strerror(errno));
    }
    const bool holds_it = i + 1 == chain.size();
    if (!trusted_owner(info.st_uid)) {
      return fmt::format("its folder {} {} (uid {})", chain[i].string(), kOwnedByAnotherAccount,
                         info.st_uid);
    }
    if ((info.st_mode & kWritableByOthers) != 0 && (holds_it || (info.st_mode & S_ISVTX) == 0)) {
      return fmt::format("{} its folder {} ({})", kWritableByAnotherAccount, chain[i].string(),
                         mode_text(info.st_mode));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ProgramRefusal::text() const {
  return "not using " + path.string() + ": " + reason;
}

std::optional<std::string> program_file_refusal(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    return fmt::format("it cannot be looked at: {}", std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
  if (!trusted_owner(info.st_uid)) {
    return fmt::format("it {} (uid {})", kOwnedByAnotherAccount, info.st_uid);
  }
  if ((info.st_mode & kWritableByOthers) != 0) {
    return fmt::format("{} it ({})", kWritableByAnotherAccount, mode_text(info.st_mode));
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (auto refused = folder_refusal(folder)) return refused;
  struct stat link {};
  if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    if (ec) return fmt::format("the file it leads to cannot be looked at: {}", ec.message());
    if (auto refused = folder_refusal(target.parent_path())) return refused;
  }
  return std::nullopt;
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

std::string search_path_without_relative_entries(std::string_view search_path) {
  std::string kept;
  for (std::string_view entry : entries_of(search_path)) {
    if (entry.empty() || entry.front() != '/') continue;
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
