#pragma once

// The door's own view of what stat says (POSIX types stay out of the door's headers).

#include <sys/stat.h>

#include "core/files/account_linux.h"
#include "core/files/open_file.h"

namespace korvel::files {

// A file's identity as Linux gives it: its device and its inode.
struct FileIdentityBody {
  static FileIdentity of(std::uint64_t device, std::uint64_t inode) {
    FileIdentity identity;
    identity.volume_ = device;
    for (std::size_t byte = 0; byte < sizeof inode; ++byte) {
      identity.file_[byte] = static_cast<std::uint8_t>(inode >> (8 * byte));
    }
    return identity;
  }
  static std::uint64_t device(const FileIdentity& identity) { return identity.volume_; }
  static std::uint64_t inode(const FileIdentity& identity) {
    std::uint64_t inode = 0;
    for (std::size_t byte = 0; byte < sizeof inode; ++byte) {
      inode |= std::uint64_t{identity.file_[byte]} << (8 * byte);
    }
    return inode;
  }
};

inline FileIdentity identity_of(const struct stat& info) {
  return FileIdentityBody::of(static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino));
}
inline dev_t device_of(const FileIdentity& identity) {
  return static_cast<dev_t>(FileIdentityBody::device(identity));
}
inline ino_t inode_of(const FileIdentity& identity) {
  return static_cast<ino_t>(FileIdentityBody::inode(identity));
}

}  // namespace korvel::files

namespace korvel::files::detail {

inline FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISCHR(mode)) return FileKind::character_device;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISSOCK(mode)) return FileKind::socket;
  return FileKind::other;
}

inline FileStatus status_of(const struct stat& info) {
  FileStatus status;
  status.identity = identity_of(info);
  status.kind = kind_of(info.st_mode);
  status.owner = account_of_uid(info.st_uid);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == S_IWGRP) {
    status.group_that_may_write = group_of_gid(info.st_gid);
  }
  status.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return status;
}

// The mode a file the use makes is given.
inline mode_t mode_of(FileAccess access) {
  switch (access) {
    case FileAccess::owner_writes_others_read:
    case FileAccess::owner_writes_private_record:
      return 0644;
    case FileAccess::owner_writes_others_run:
      return 0755;
    case FileAccess::as_the_users_files:
      return 0666;
    default:
      return 0600;
  }
}

}  // namespace korvel::files::detail
