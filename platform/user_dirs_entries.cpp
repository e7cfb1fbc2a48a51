// The entries of the XDG user-dirs file: lines `XDG_DOWNLOAD_DIR="$HOME/Downloads"` or with an
// absolute path, shell-quoted; comment lines begin with "#". Only text: the file is read, and the
// folder an entry names checked, by the system's body.

#include <fmt/format.h>

#include "core/files/path_text.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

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
      without_trailing_slashes(files::path_utf8(files::path_of_utf8(path).lexically_normal()));
  if (!home.empty() && folder == without_trailing_slashes(files::path_utf8(
                                     files::path_of_utf8(home).lexically_normal()))) {
    return std::nullopt;
  }
  return files::path_of_utf8(folder);
}

std::optional<std::filesystem::path> downloads_folder_from(std::string_view user_dirs,
                                                           const std::string& home) {
  return user_dirs_entry_from(user_dirs, "DOWNLOAD", home);
}

}  // namespace korvel::platform
