#pragma once

// Taking turns at a folder's settings files. Every read-modify-write of a file there (profiles,
// known node identities, the node's settings through store_turn.h) runs under an advisory lock on
// one lock file in the folder, so that two programs updating at once both keep their change instead
// of the later rename dropping the earlier one. Readers take no lock: they see the old file or the
// new one whole.
//
// The folder is reached first by the walk of the stores' reads and saves (store_place.h), its
// missing folders made there: a folder another account may change, or a link on the way that
// the walk does not follow, gets no lock file and no folder made where the link leads. The lock
// file is then opened beneath the folder's handle, never through a link at its name.
//
// This header is the platform boundary: the Linux body holds flock() on the file, opened with
// O_NOFOLLOW beneath the folder's descriptor; the Windows body holds LockFileEx (exclusive,
// failing at once) on the same file, opened beneath the folder's handle and never through a
// reparse point; either lets go when the lock's handle is closed.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// "settings.lock", beside the files it guards.
inline constexpr const char* kSettingsLockName = "settings.lock";
// How long an update waits for another one to finish.
inline constexpr std::chrono::seconds kSettingsLockWait{10};

// The lock, held until this is dropped.
class SettingsLock {
 public:
  explicit SettingsLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// How a wait for the lock pauses between its tries: the caller's own pause, which fails (with
// why) once the caller's scope has ended, so that the wait ends with it.
using LockPause = Status<> (*)(std::chrono::milliseconds pause);

// Reaches the folder as a save of an owner-only store does (made when needed) and tries its lock
// once: none while another holder keeps it. Errors: the walk's refusal in its own words when the
// folder is not the user's own to keep settings in ("creating {folder}: ...", "{folder} is ..."),
// else "locking {lock file}: {cause}".
Result<std::optional<SettingsLock>> try_lock_settings_folder(const std::filesystem::path& folder);
// The error of a lock that failed for `cause`: "locking {lock file}: {cause}".
Error settings_lock_failed(const std::filesystem::path& folder, std::string cause);
// The error of a wait for the folder's lock that another holder kept for all of `wait`:
// "locking {lock file}: another program kept it for {n} s".
Error settings_lock_kept(const std::filesystem::path& folder, std::chrono::milliseconds wait);

// Reaches the folder as try_lock_settings_folder does, then locks it, trying again after each pause
// for up to kSettingsLockWait while another holder keeps it; the lock is only ever tried, never
// waited for in the kernel. Errors: "locking {lock file}: {cause}", "locking {lock file}: another
// program kept it for {n} s", and the pause's own when it ended the wait.
Result<SettingsLock> lock_settings_folder(const std::filesystem::path& folder, LockPause pause);

namespace detail {

// The body's one try of the lock file beneath the folder reached: none while another holder
// keeps it; the error is the cause alone.
Result<std::optional<SettingsLock>> try_lock_beneath(const Folder& folder);

}  // namespace detail

}  // namespace korvel::files
