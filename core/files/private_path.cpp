#include "core/files/private_path.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/os_error.h"
#include "core/files/store.h"

namespace korvel::files {

Status<> check_private(const struct stat& info, const std::filesystem::path& path) {
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0) {
    return make_error(fmt::format(
        "{} belongs to another user (uid {}), so that user could have chosen its content; "
        "remove it, or make it yours with `chown {} {}` once you have checked it",
        path.string(), info.st_uid, me, path.string()));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return make_error(
        fmt::format("{} is writable by group or others, so another user could change it; "
                    "remove that access with `chmod go-w {}`",
                    path.string(), path.string()));
  }
  return Unit{};
}

Status<> check_private_folder(const std::filesystem::path& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Unit{};
    return make_error(folder.string() + ": " + os_error_text(errno));
  }
  return check_private(info, folder);
}

Result<bool> tighten_own_folder(const std::filesystem::path& folder, mode_t mode) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return make_error(folder.string() + ": " + os_error_text(errno));
  }
  if (!S_ISDIR(info.st_mode)) return make_error(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return check_private(info, folder).error();
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  if (::chmod(folder.c_str(), mode) != 0) {
    return make_error(fmt::format(
        "{} is writable by group or others, so another user could change what it holds, and it "
        "could not be made private: {}",
        folder.string(), os_error_text(errno)));
  }
  return true;
}

Result<std::vector<std::filesystem::path>> make_folders_private(
    std::span<const std::filesystem::path> folders) {
  constexpr mode_t kPrivate = S_IRWXU;
  std::vector<std::filesystem::path> tightened;
  for (const std::filesystem::path& folder : folders) {
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) {
      if (auto made = make_store_folders(folder, kPrivate); !made) {
        return with_context("creating " + folder.string(), made.error());
      }
      continue;
    }
    auto changed = tighten_own_folder(folder, kPrivate);
    if (!changed) return std::move(changed).error();
    if (*changed) tightened.push_back(folder);
  }
  return tightened;
}

std::array<std::filesystem::path, 3> node_folders(const std::filesystem::path& dir) {
  return {dir, dir / "config", dir / "bin"};
}

}  // namespace korvel::files
