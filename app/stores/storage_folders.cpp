/*
 * Lists the folders that hold the application's data and adds up the bytes below one of them.
 * Folders are compared by a normalised key, while the path shown keeps its own spelling. The
 * measuring walk is separate from the list and skips what it cannot read instead of failing.
 */
#include "app/stores/storage_folders.h"

#include <algorithm>
#include <limits>

#include "app/paths/folders.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"

namespace korvel::app {

std::string strip_verbatim_prefix(std::string path) {
  // Text that is not UTF-8 goes back untouched, prefix included.
  if (!is_valid_utf8(path)) return path;
  // The longer prefix has to be tested first, since it begins with the shorter one:
  // \\?\UNC\srv\share becomes \\srv\share, where the other rule would leave UNC\srv\share.
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
  if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
  return path;
}

std::string storage_path_key(std::string_view path, files::PathForms forms) {
  if (forms == files::PathForms::windows) {
    std::string key = utf8_lossy(strip_verbatim_prefix(std::string(path)));
    for (char& c : key) {
      // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass unchanged:
      // \\?\C:\Data becomes c:\data.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  // Rebuilding the path from its elements evens out the separators: /a//b/./c/ becomes /a/b/c.
  std::filesystem::path key;
  for (const std::filesystem::path& element : files::path_of_utf8(path)) {
    // An empty element (a trailing separator) and "." name the folder they stand in; ".." is
    // kept, since a symbolic link before it decides which folder it names. The root replaces
    // what stands before it, as it does in a path.
    if (element.empty() || element == std::filesystem::path(".")) continue;
    key /= element;
  }
  return files::path_utf8(key);
}

std::string storage_path_key(std::string_view path) {
  return storage_path_key(path, files::this_systems_path_forms());
}

Result<std::vector<StorageFolder>> client_storage_folders() {
  std::vector<StorageFolder> list;
  const std::pair<const char*, ShellFolder> shell[] = {{"App data", ShellFolder::data},
                                                       {"Local app data", ShellFolder::local_data},
                                                       {"Configuration", ShellFolder::config},
                                                       {"Cache", ShellFolder::cache}};
  for (const auto& [label, which] : shell) {
    auto folder = shell_folder(which);
    // One missing shell folder fails the whole list, whereas missing project folders below only
    // shorten it.
    if (!folder) return Error{"unknown path: neither HOME nor the XDG folders are set"};
    list.push_back({label, *folder});
  }
  if (auto product = project_folders()) {
    list.push_back({"Logs and downloads", product->data});
    list.push_back({"Account state", product->config});
  }
  std::vector<StorageFolder> unique;
  std::vector<std::string> keys;
  for (StorageFolder& f : list) {
    std::string key = storage_path_key(files::path_utf8(f.path));
    // The first label of a folder wins, so the order of `list` matters: if data and local data are
    // one folder, it is shown as "App data".
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    unique.push_back(std::move(f));
  }
  return unique;
}

std::uint64_t folder_used_bytes(const std::filesystem::path& folder, std::size_t max_entries,
                                bool* truncated) {
  if (truncated) *truncated = false;
  std::uint64_t total = 0;
  std::size_t seen = 0;
  // An explicit stack of folders still to visit replaces recursion, so deep trees do not use up
  // the call stack.
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path here = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(here, ec);
    // A folder that cannot be opened adds nothing, and the walk goes on with the others.
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // The limit spans the whole tree and counts folders and links too. With a limit of 2, the
      // third entry ends the walk and the total so far is returned.
      if (++seen > max_entries) {
        if (truncated) *truncated = true;
        return total;
      }
      // The status is that of the link itself, so links are recognised and skipped; following them
      // could count files twice or loop.
      const auto status = it->symlink_status(ec);
      if (ec || std::filesystem::is_symlink(status)) continue;
      if (std::filesystem::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      const auto size = it->file_size(ec);
      if (ec) continue;
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // The sum stops at the maximum instead of wrapping to a small number.
      total = size > max - total ? max : total + size;
    }
  }
  return total;
}

}  // namespace korvel::app
