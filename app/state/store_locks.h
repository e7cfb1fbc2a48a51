#pragma once

// The locks that keep this process's read-modify-write of one local file whole: a store file
// changed by two commands at once, or two saves picking the same free name in Downloads; and the
// line in which this process's changes take turns at a store folder's settings lock.

#include <mutex>

#include "app/state/store_folder_queue.h"

namespace korvel::app {

class StoreLocks {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> hold_cloud_account() {
    return std::unique_lock(cloud_account_);
  }
  [[nodiscard]] std::unique_lock<std::mutex> hold_project_ui_state() {
    return std::unique_lock(project_ui_state_);
  }
  // Held while a save into the Downloads folder picks its free name and moves its file there.
  std::mutex& downloads_folder() { return downloads_folder_; }
  // Taken for every change under a store folder's settings lock; closed at the application's end.
  StoreFolderQueue& folder_turns() { return folder_turns_; }

 private:
  std::mutex cloud_account_;
  std::mutex project_ui_state_;
  std::mutex downloads_folder_;
  StoreFolderQueue folder_turns_;
};

}  // namespace korvel::app
