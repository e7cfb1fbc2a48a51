#pragma once

// A folder's own advisory lock, taken on the descriptor the folder was checked by: no file is
// added to the folder for it, and it goes with the process. Held while the FolderLock lives.

#include <optional>

#include "core/files/folder.h"
#include "core/result/result.h"

namespace korvel::files {

class FolderLock {
 public:
  explicit FolderLock(Folder folder) : folder_(std::move(folder)) {}

  const Folder& folder() const { return folder_; }

 private:
  Folder folder_;
};

// Tries the folder's lock once, never waiting in the kernel: none while another holder keeps it.
// The error is the cause alone.
Result<std::optional<FolderLock>> try_lock_folder(Folder folder);

}  // namespace korvel::files
