// The user's folders from the XDG user-dirs file: lines `XDG_DOWNLOAD_DIR="$HOME/Downloads"`
// or with an absolute path, shell-quoted; comment lines begin with "#".

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/result/result_try.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kFileName = "user-dirs.dirs";

// The quoted value with its escapes undone; none when it is not one quoted word.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      if (value.find_first_not_of(" \t", i + 1) != std::string_view::npos) return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_dirs_entry_from(std::string_view user_dirs,
                                                          std::string_view key,
                                                          const std::string& home) {
  const std::string entry = fmt::format("XDG_{}_DIR=", key);
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= user_dirs.size()) {
    std::size_t end = user_dirs.find('\n', start);
    if (end == std::string_view::npos) end = user_dirs.size();
    std::string_view line = user_dirs.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(entry)) continue;
    found = unquote(line.substr(entry.size()));
  }
  if (!found) return std::nullopt;
  std::string path = *found;
  if (path.starts_with("$HOME")) {
    const std::string rest = path.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    if (home.empty()) return std::nullopt;
    path = home + rest;
  } else if (!path.starts_with("/")) {
    return std::nullopt;
  }
  const std::string folder =
      without_trailing_slashes(std::filesystem::path(path).lexically_normal().string());
  if (!home.empty() &&
      folder == without_trailing_slashes(std::filesystem::path(home).lexically_normal().string())) {
    return std::nullopt;
  }
  return std::filesystem::path(folder);
}

std::optional<std::filesystem::path> downloads_folder_from(std::string_view user_dirs,
                                                           const std::string& home) {
  return user_dirs_entry_from(user_dirs, "DOWNLOAD", home);
}

Result<std::optional<std::filesystem::path>> user_dirs_folder(std::string_view key) {
  KORVEL_ASSIGN_OR_RETURN(const auto config, user_folder(UserFolder::config));
  const std::filesystem::path file = config / kFileName;
  // The user's file: a FIFO or a device in its place names no folder, and is not waited on.
  struct stat found {};
  if (::stat(file.c_str(), &found) != 0 || !S_ISREG(found.st_mode))
    return std::optional<std::filesystem::path>{};
  KORVEL_TRY(check_user_file(file, "the file of the user's folders"));
  KORVEL_ASSIGN_OR_RETURN(const auto opened,
                          files::open_named_file(file, files::uses::kUserFoldersFile));
  KORVEL_ASSIGN_OR_RETURN(
      const auto text,
      opened.read_window(0, static_cast<std::size_t>(files::uses::kUserFoldersFile.bound)));
  const std::string home = home_folder().value_or("");
  auto folder = user_dirs_entry_from(text, key, home);
  if (!folder) return std::optional<std::filesystem::path>{};
  const std::string words = key == "DOWNLOAD" ? std::string("the Downloads folder")
                                              : fmt::format("the folder XDG_{}_DIR names", key);
  KORVEL_TRY(check_user_folder(*folder, words));
  return folder;
}

Result<std::optional<std::filesystem::path>> downloads_folder() {
  return user_dirs_folder("DOWNLOAD");
}

}  // namespace korvel::platform
