#pragma once

// The locks that keep this process's read-modify-write of one local file whole: a store file
// changed by two commands at once, or two saves picking the same free name in Downloads; and the
// line in which this process's changes take turns at a store folder's settings lock. The cloud
// account's turn is also where the keyring that keeps its sealing key is reached.

#include <memory>
#include <mutex>

#include "app/state/store_folder_queue.h"
#include "app/waits/turn_line.h"
#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "platform/keyring/keyring.h"

namespace korvel::app {

class StoreLocks {
 public:
  StoreLocks();

  // One command at a time reads, changes and writes the cloud account file. A turn may be held
  // across the keyring's answer, so it is waited for in the scope of the work it serves. Error:
  // "the cloud account file is in use by another command; this one waited 20 s: try it again",
  // or the scope's text.
  Result<TurnLine::Turn> take_cloud_account_turn(WaitScope& scope);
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
