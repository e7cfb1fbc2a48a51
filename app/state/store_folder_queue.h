#pragma once

// This program's changes to a store folder take turns here, in the order they came, before they
// try the folder's settings lock (on the change's own thread, store_folder.h). Only the change
// whose turn it is tries the lock, so the program never competes with itself for it: a change
// waits at the lock only while another program holds it, and is told that another program kept
// it only when one did, for the whole of that change's wait. Every wait here is a task wait, and
// closing the queue (the application's end) ends them all at once.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "app/stores/store_folder.h"
#include "app/waits/turn_line.h"

namespace korvel::app {

class StoreFolderQueue final : public StoreFolderTurns {
 public:
  // Errors (the cause alone): "locking {lock file}: this program's earlier changes kept it for
  // N s" (at most 300 s; each of those changes is bounded itself, so only a stuck line of them
  // reaches this), and "the application is closing" once closed. A turn handed on by a change
  // that did not come back, once `still` has passed, is handed on again at once: the changes
  // behind a stuck one all answer by then.
  Result<StoreFolderTurn> take_turn(WaitingCommandScope& scope, const std::filesystem::path& folder,
                                    TaskClock::duration still) override;
  // Fails every change still waiting, and every later one, with "the application is closing"; a
  // change that holds its turn already finishes.
  void close();

 private:
  struct Line {
    TurnLine turns{1};
    // Since when another program has kept the lock, as the changes whose turn it was found it;
    // read and written only by the change whose turn it is.
    std::optional<TaskClock::time_point> kept_since;
    // When a change of the line last came back from the folder (TaskClock's count).
    std::atomic<TaskClock::rep> came_back{0};
    // When a change of the line was last given up with its call not back.
    std::atomic<TaskClock::rep> gave_up{0};
  };

  std::mutex mutex_;
  std::map<std::filesystem::path, Line> lines_;
  bool closed_ = false;
};

}  // namespace korvel::app
