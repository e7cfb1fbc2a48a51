#pragma once

// The locks that keep this process's read-modify-write of one local file whole: a store file
// changed by two commands at once, or two saves picking the same free name in Downloads; and the
// line in which this process's changes take turns at a store folder's settings lock. The cloud
// account's turn is also where the keyring that keeps its sealing key is reached.

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/state/store_folder_queue.h"
#include "app/waits/turn_line.h"
#include "app/waits/wait_scope.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"
#include "platform/keyring/keyring.h"

namespace korvel::app {

// One command's turn at the cloud account: this process's line, and the lock of the file's folder
// that every other program (another session of the account) takes for its own turn. Held, the
// file, its sealing key and the keyring's entry are this command's to read and change.
struct CloudAccountTurn {
  TurnLine::Turn in_process;
  files::SettingsLock folder;
};

class StoreLocks {
 public:
  StoreLocks();

  // One command at a time, of every program of the account, reads, changes and writes the cloud
  // account file at `account_file` (and makes its sealing key when there is none). A turn may be
  // held across the keyring's answer, so it is waited for in the scope of the work it serves, and
  // the folder's lock is only tried, with pauses in that scope between the tries. Errors: "the
  // cloud account file is in use by another command; this one waited 20 s: try it again", the
  // lock's own ("locking {lock file}: {cause}"), or the scope's text.
  Result<CloudAccountTurn> take_cloud_account_turn(WaitScope& scope,
                                                   const std::filesystem::path& account_file);
  // The keyring that keeps the cloud account's sealing key; each of its calls answers within 5 s.
  platform::Keyring& cloud_account_keyring() { return *cloud_account_keyring_; }

  // Held while a save into the Downloads folder picks its free name and moves its file there;
  // shared with the call on a named path that does it, which may outlive its waiter.
  const std::shared_ptr<std::mutex>& downloads_folder() const { return downloads_folder_; }
  // Taken for every change under a store folder's settings lock; closed at the application's end.
  StoreFolderQueue& folder_turns() { return folder_turns_; }

 private:
  TurnLine cloud_account_turns_{1};
  std::unique_ptr<platform::Keyring> cloud_account_keyring_;
  std::shared_ptr<std::mutex> downloads_folder_ = std::make_shared<std::mutex>();
  StoreFolderQueue folder_turns_;
};

}  // namespace korvel::app
