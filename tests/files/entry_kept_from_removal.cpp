/*
 * Holds a file against removal from constructor to destructor, with a separate way for Windows and
 * for Linux. A constructor sets kept_ only once its hold has succeeded; a failed hold shows only
 * as kept() being false, so callers ask it first. The destructor undoes the hold that was
 * recorded.
 */
#include "tests/files/entry_kept_from_removal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <utility>

namespace korvel::files::testing {

#ifdef _WIN32

EntryKeptFromRemoval::EntryKeptFromRemoval(std::filesystem::path file) : file_(std::move(file)) {
  const HANDLE held =
      ::CreateFileW(file_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The failure value is not null, so it must not reach handle_, which the destructor closes
  // whenever it is non-null.
  if (held == INVALID_HANDLE_VALUE) return;
  handle_ = held;
  kept_ = true;
}

EntryKeptFromRemoval::~EntryKeptFromRemoval() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {

// Sets or clears the file's immutable attribute; false when the account may not.
bool set_immutable(const std::filesystem::path& file, bool immutable) {
  // With O_NOFOLLOW a link at the name fails here, so its target's attributes stay untouched.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Changes one bit of the flags just read, so an append-only file, say, stays append-only.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

EntryKeptFromRemoval::EntryKeptFromRemoval(std::filesystem::path file) : file_(std::move(file)) {
  if (set_immutable(file_, true)) {
    kept_ = true;
    return;
  }
  // An account that may not: a folder its owner may not write keeps its names (root's would not).
  if (::geteuid() != 0 && ::chmod(file_.parent_path().c_str(), 0500) == 0) {
    folder_closed_ = true;
    kept_ = true;
  }
}

EntryKeptFromRemoval::~EntryKeptFromRemoval() {
  // Tested first, since kept_ is true for both holds.
  if (folder_closed_) {
    ::chmod(file_.parent_path().c_str(), 0700);
  } else if (kept_) {
    // Until this runs even root cannot remove the file, so the keeper must end before its folder
    // is cleaned up.
    set_immutable(file_, false);
  }
}

#endif

}  // namespace korvel::files::testing
