#pragma once

// The folder the application's stores share. Every change to a file there runs under the
// folder's settings lock, the one the command line takes for its own folder, so that two
// programs changing a store at once both keep their change; and only in a folder that belongs to
// this account and that nobody else may write to, so that no other user can plant a file there
// or read what is written.

#include <filesystem>
#include <memory>

#include "app/waits/waiting_command_scope.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"

namespace korvel::app {

// A store folder's lock as one change of this program holds it: the folder's settings lock, and
// this change's turn among the program's own (of whatever kind the taker keeps). Dropping it lets
// the lock go first, then the turn, so that the next change finds the lock free.
class StoreFolderLock {
 public:
  StoreFolderLock(files::SettingsLock lock, std::shared_ptr<void> turn)
      : turn_(std::move(turn)), lock_(std::move(lock)) {}

 private:
  // In this order, so that the lock is dropped before the turn.
  std::shared_ptr<void> turn_;
  files::SettingsLock lock_;
};

// How this program takes a store folder's lock: its own changes take turns among themselves, so
// that only another program is ever waited for at the lock itself.
class StoreFolderTurns {
 public:
  // Waits for this change's turn, then for the folder's lock, in the scope of the command that
  // makes the change. The error text is the cause alone.
  virtual Result<StoreFolderLock> lock(WaitingCommandScope& scope,
                                       const std::filesystem::path& folder) = 0;

 protected:
  ~StoreFolderTurns() = default;
};

// Creates the folder of `file` when it is missing (owner only), checks that it is private, and
// takes its lock through `turns` for the command `scope`. The error text is the cause alone.
Result<StoreFolderLock> lock_store_folder(WaitingCommandScope& scope,
                                          const std::filesystem::path& file,
                                          StoreFolderTurns& turns);

}  // namespace korvel::app
