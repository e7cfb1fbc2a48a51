#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/durable_copy.h"
#include "core/files/file_status_linux.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_rules.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/open_file.h"
#include "core/files/os_error_linux.h"
#include "core/files/own_folders.h"

namespace korvel::files {

namespace {

Error system_error(int error_number) {
  return make_error(os_error_text(error_number));
}

}  // namespace

Result<OpenFile> OpenFile::adopt(UniqueFd fd, std::filesystem::path path) {
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return system_error(errno);
  return OpenFile(std::move(fd), detail::status_of(info), std::move(path));
}

Result<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<char> into) const {
  for (;;) {
    const ssize_t n = ::pread(fd_of(fd_), into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return system_error(errno);
  }
}

Status<> OpenFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(fd_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Status<> OpenFile::truncate(std::uint64_t size) {
  if (::ftruncate(fd_of(fd_), static_cast<off_t>(size)) != 0) return system_error(errno);
  return Unit{};
}

Status<> OpenFile::sync() {
  if (::fsync(fd_of(fd_)) != 0) return system_error(errno);
  return Unit{};
}

Result<FileStatus> OpenFile::current_status() const {
  struct stat info;
  if (::fstat(fd_of(fd_), &info) != 0) return system_error(errno);
  return detail::status_of(info);
}

namespace {

constexpr int kMaxLinkHops = 40;

// Each link of the chain followed only from a folder that is the user's own to change, the file
// at its end opened beneath the folder that holds it.
Result<OpenFile> open_in_own_folders(const std::filesystem::path& path, const FileUse& use,
                                     int hops) {
  const std::string shown = path.string();
  auto place = detail::named_place(path);
  if (!place) return std::move(place).error();
  auto walked = detail::walk_to_folder(place->folder, uses::kUserNamedFolder);
  if (!walked) return std::move(walked).error().error;
  const Folder& folder = walked->folder;
  const Name& name = place->name;
  auto found = folder.status_of(name);
  if (!found) return std::move(found).error();
  if (!*found) return make_error(shown + ": " + os_error_text(ENOENT));
  if ((*found)->kind != FileKind::link) {
    // Looked at first, so that a device is never opened (an open alone can act on one).
    if ((*found)->kind != FileKind::regular) {
      return detail::kind_refusal(shown, (*found)->kind);
    }
    // A link is followed only through folders that are this account's alone: at its end too,
    // where another account could swap the file the link leads to.
    if (hops > 0 && !walked->only_mine) {
      return make_error(shown +
                        " is reached through a symbolic link but lies in a folder another account "
                        "may change, so the link is not followed");
    }
    return folder.open_file(name, use);
  }
  if (use.links != FileLinks::followed_in_own_folders) {
    return make_error(shown + " is a symbolic link, which is not followed");
  }
  if (!walked->only_mine) {
    return make_error(shown +
                      " is a symbolic link in a folder another account may change, which is not "
                      "followed");
  }
  if (hops >= kMaxLinkHops) return make_error(shown + " is a chain of too many links");
  char target[4096];
  const ssize_t n =
      ::readlinkat(fd_of(NativeAccess::handle(folder)), name.text().c_str(), target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) {
    return make_error(shown + ": its link could not be read");
  }
  const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
  return open_in_own_folders(to.is_absolute() ? to : place->folder / to, use, hops + 1);
}

}  // namespace

Result<OpenFile> detail::open_named_file_beneath_folders(const std::filesystem::path& path,
                                                         const FileUse& use) {
  // Reached one folder at a time: a link on the way is followed only from the user's own folders.
  return open_in_own_folders(path, use, 0);
}

Status<> still_leads_to(const std::filesystem::path& path, const FileIdentity& identity) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      detail::status_of(info).identity != identity) {
    return make_error(path.string() + " is no longer the file it was");
  }
  return Unit{};
}

}  // namespace korvel::files
