#pragma once

// The door's own view of what stat says (POSIX types stay out of the door's headers).

#include <sys/stat.h>

#include "core/files/account_linux.h"
#include "core/files/open_file.h"
#include "core/result/result.h"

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

// What stat says of a file, and of who else may write it what its mode alone can say: a group
// write bit may be an access list's mask, so the owning group is never taken for the only other
// writer here (the forms below, which read the list, tell it). For a look at a name's kind,
// identity or owner; whatever is asked of who else may reach a file is asked of those forms.
inline FileStatus status_of(const struct stat& info) {
  FileStatus status;
  status.identity = identity_of(info);
  status.kind = kind_of(info.st_mode);
  status.owner = account_of_uid(info.st_uid);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.others_may_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  status.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return status;
}

// Who else may reach a file, read by the writers' body (folder_writers_linux.cpp).
//
// The status of what the descriptor `fd` holds (opened for reading, or with O_PATH), `info` its
// fstat, with who else may write it asked of everything the system grants: its mode, its access
// list where the mode's bits leave the answer open (posix_access.h: mode_answers_writers; a
// single getxattr), and its mount where that is a FUSE mount (read in /proc/self/mountinfo),
// which where it checks no account's access is anyone's to write.
FileStatus status_of_descriptor(int fd, const struct stat& info);
// Reads into the status of the folder `fd` holds (`info` its fstat) what its default access list
// would give of what is made in it (FileStatus::made_entries_way): one getxattr, asked only of a
// folder that is checked for a use (a folder on a walk's way holds nothing of the use's).
void read_made_entries(int fd, const struct stat& info, FileStatus& status);
// The same of the entry `name` beneath the folder descriptor `folder` (`info` its fstatat), a
// link at the name followed only when `follow` says so.
FileStatus status_beneath(int folder, const char* name, const struct stat& info, bool follow);
// The same of what `path` names (`info` its stat or lstat, as `follow` says).
FileStatus status_at_path(const char* path, const struct stat& info, bool follow);

// None where the kernel checks each account's access on the mount that holds `fd`; else the cause
// in words, for a secret that is not saved there: "the file system there ({kind}) checks no
// account's access: it is a FUSE mount with allow_other and without default_permissions, so every
// account may read and change what only its owner may; nothing was saved. Mount it with `-o
// default_permissions`, or choose a folder on another file system".
Status<> check_mount_checks_access(int fd);

// Takes from a folder this account has just made the access lists it was given by its parent's
// default list, so that it has exactly the mode it was given (and passes no entry of its parent's
// on to what is made in it). The error is the system's words; a file system with no lists has
// none to take.
Status<> drop_inherited_lists(int fd);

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
