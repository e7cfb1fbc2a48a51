// Who else may write on Linux: what a file's mode does not say of who else may reach it, its
// access lists (one getxattr each, only where the mode leaves the answer open) and its mount's
// options (where the file system is FUSE's), read here and judged by the rule of posix_access.h;
// and the fix in this system's words.

#include "core/files/file_status_linux.h"
#include "core/files/folder_writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/files/file_system_refusal.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/posix_access.h"

namespace korvel::files::detail {

namespace {

// <linux/magic.h>'s FUSE_SUPER_MAGIC: fuse and fuseblk alike.
constexpr std::uint32_t kFuseMagic = 0x65735546;
// An attribute's value holds at most 64 KiB (XATTR_SIZE_MAX); a list of a few entries fits the
// first read.
constexpr std::size_t kFirstListRead = 512;
constexpr std::size_t kMostListBytes = 64 * 1024;
// A machine of many containers lists a few thousand mounts of ~150 bytes each.
constexpr std::size_t kMostMountinfoBytes = 8 * 1024 * 1024;

// Where the attributes and the file system of one file are read: its descriptor, or a path.
class Place {
 public:
  static Place of_descriptor(int fd) { return Place(fd, std::string(), true); }
  static Place of_path(std::string path, bool follow) { return Place(-1, std::move(path), follow); }

  // The attribute's value into `into`, as getxattr answers.
  ssize_t attribute(const char* name, char* into, std::size_t size) const {
    if (fd_ >= 0) {
      const ssize_t got = ::fgetxattr(fd_, name, into, size);
      // A descriptor opened with O_PATH reads none: its file through /proc's name of it.
      if (got >= 0 || errno != EBADF) return got;
      const std::string named = "/proc/self/fd/" + std::to_string(fd_);
      return ::getxattr(named.c_str(), name, into, size);
    }
    return follow_ ? ::getxattr(path_.c_str(), name, into, size)
                   : ::lgetxattr(path_.c_str(), name, into, size);
  }

  int file_system(struct statfs& info) const {
    if (fd_ >= 0) return ::fstatfs(fd_, &info);
    return ::statfs(path_.c_str(), &info);
  }

 private:
  Place(int fd, std::string path, bool follow) : fd_(fd), path_(std::move(path)), follow_(follow) {}

  int fd_;
  std::string path_;
  bool follow_;
};

// What reading a list found.
struct ReadList {
  std::optional<std::vector<posix::AccessEntry>> entries;  // none: no list
  bool unread = false;  // a list may be there but could not be read (or made no sense)
};

ReadList read_list(const Place& place, const char* name) {
  std::string bytes(kFirstListRead, '\0');
  for (;;) {
    const ssize_t got = place.attribute(name, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      break;
    }
    // No list, or a file system that keeps none: the mode says it all.
    if (errno == ENODATA || errno == EOPNOTSUPP || errno == ENOTSUP) return ReadList{};
    if (errno != ERANGE || bytes.size() >= kMostListBytes) return ReadList{std::nullopt, true};
    bytes.assign(kMostListBytes, '\0');
  }
  ReadList read;
  read.entries = posix::access_list_of(bytes);
  read.unread = !read.entries;
  return read;
}

// The text of /proc/self/mountinfo, none where it cannot be read whole within its bound.
std::optional<std::string> mountinfo_text() {
  const UniqueFd fd = own_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd_of(fd), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMostMountinfoBytes) return std::nullopt;
  }
}

// Whether the mount that holds the place, of device `device`, checks no account's access: a FUSE
// mount (asked of its file system's magic first, one call) whose options say so. A FUSE mount
// whose options cannot be read is taken as one that checks none.
bool on_unchecked_mount(const Place& place, dev_t device) {
  struct statfs info;
  if (place.file_system(info) != 0 || static_cast<std::uint32_t>(info.f_type) != kFuseMagic) {
    return false;
  }
  const auto text = mountinfo_text();
  if (!text) return true;
  const auto mount = posix::mount_of_device(*text, major(device), minor(device));
  return !mount || posix::checks_no_access(*mount);
}

FileStatus completed(const struct stat& info, const Place& place) {
  FileStatus status = status_of(info);
  // A link's own mode grants nothing: what it leads to is judged where it is reached.
  if (status.kind == FileKind::link) return status;
  if (on_unchecked_mount(place, info.st_dev)) {
    status.others_may_write = true;
    status.others_write_way =
        OthersWay{OthersWay::By::unchecked_mount, OthersWay::Whom::others, 0, true};
    if (status.kind == FileKind::folder) status.made_entries_way = status.others_write_way;
    return status;
  }
  const auto mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  ReadList access;
  if (!posix::mode_answers_writers(mode)) access = read_list(place, posix::kAccessList);
  const posix::WriteAnswer writers =
      posix::others_write(mode, info.st_uid, info.st_gid, access.entries, access.unread);
  status.others_may_write = writers.others_may;
  if (writers.group_alone) status.group_that_may_write = group_of_gid(info.st_gid);
  status.others_write_way = writers.way;
  return status;
}

}  // namespace

FileStatus status_of_descriptor(int fd, const struct stat& info) {
  return completed(info, Place::of_descriptor(fd));
}

FileStatus status_beneath(int folder, const char* name, const struct stat& info, bool follow) {
  // The entry by /proc's name of its folder: the folder that was checked, never its path again.
  return completed(info, Place::of_path(fmt::format("/proc/self/fd/{}/{}", folder, name), follow));
}

FileStatus status_at_path(const char* path, const struct stat& info, bool follow) {
  return completed(info, Place::of_path(path, follow));
}

void read_made_entries(int fd, const struct stat& info, FileStatus& status) {
  // A folder on a mount that checks no access gives everything to everyone, as its status says.
  if (status.kind != FileKind::folder || status.made_entries_way) return;
  const ReadList made = read_list(Place::of_descriptor(fd), posix::kDefaultList);
  if (made.unread) {
    status.made_entries_way =
        OthersWay{OthersWay::By::default_access_list, OthersWay::Whom::unread, 0, true};
  } else if (made.entries) {
    status.made_entries_way = posix::made_entries_way(*made.entries, info.st_uid, info.st_gid);
    if (status.made_entries_way) status.made_entries_way->group = group_of_gid(info.st_gid);
  }
}

Status<> check_mount_checks_access(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return make_error(os_error_text(errno));
  if (!on_unchecked_mount(Place::of_descriptor(fd), info.st_dev)) return Unit{};
  return Error(
      FileSystemRefusal::access_unchecked,
      fmt::format(
          "the file system there ({}) checks no account's access: it is a FUSE mount with "
          "allow_other and without default_permissions, so every account may read and change what "
          "only its owner may; nothing was saved. Mount it with `-o default_permissions`, or "
          "choose "
          "a folder on another file system",
          file_system_kind(fd)));
}

Status<> drop_inherited_lists(int fd) {
  for (const char* name : {posix::kDefaultList, posix::kAccessList}) {
    if (::fremovexattr(fd, name) == 0) continue;
    const int error = errno;
    // A file system that refuses the removal in words of its own may still have no list to take:
    // only a list still there is the failure.
    const ReadList left = read_list(Place::of_descriptor(fd), name);
    if (left.entries || left.unread) return make_error(os_error_text(error));
  }
  return Unit{};
}

}  // namespace korvel::files::detail

namespace korvel::files {

std::string others_write_removal(std::string_view path, FileKind) {
  return fmt::format("chmod go-w {}", path);
}

}  // namespace korvel::files
