#pragma once

// A folder's own lock: held while the FolderLock lives, let go with the process, so that no lock
// outlives its run. What holds it is the body's:
// - on Linux, an advisory lock (flock) on the descriptor the folder was checked by: no file is
//   added to the folder for it;
// - a Windows body, where LockFileEx takes a file and no folder, opens a file of its own inside
//   the folder, named kFolderLockFileName, beneath the folder's handle (not by its path), made
//   when missing, for writing and shared with no one: another holder's open fails with a sharing
//   violation, which is the lock kept. It never removes the file (a run that removed it would let
//   a second make another while the first still held the old), and closing the handle lets go.

#include <optional>

#include "core/files/folder.h"
#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::files {

// The file a body that cannot lock the folder itself holds instead, inside the folder.
inline constexpr const char* kFolderLockFileName = "korvel-folder.lock";

class FolderLock {
 public:
  const Folder& folder() const { return folder_; }

 private:
  friend Result<std::optional<FolderLock>> try_lock_folder(Folder folder);
  FolderLock(Folder folder, UniqueFd held) : folder_(std::move(folder)), held_(std::move(held)) {}

  Folder folder_;
  // What holds the lock where it is not the folder's own handle; none on Linux. Declared last,
  // so that it lets go before the folder is closed.
  UniqueFd held_;
};

// Tries the folder's lock once, never waiting in the kernel: none while another holder keeps it.
// The error is the cause alone.
Result<std::optional<FolderLock>> try_lock_folder(Folder folder);

}  // namespace korvel::files
