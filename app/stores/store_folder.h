#pragma once

// The folder the application's stores share. Every change to a file there runs under the
// folder's settings lock, the one the command line takes for its own folder, so that two
// programs changing a store at once both keep their change; and only in a folder that belongs to
// this account and that nobody else may write to, so that no other user can plant a file there
// or read what is written.
//
// The folder may lie on a file system that stopped answering (a home folder on a network mount),
// so the file side of a change (the folder made and checked, the lock taken and let go, the read
// and the write) runs on a call's own thread (store_calls.h), never on the command's worker;
// only this program's turn at the folder is taken in the command's scope.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/waits/task_wait.h"
#include "app/waits/waiting_command_scope.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"

namespace korvel::app {

// The folder a store file lies in ("." for a bare name).
std::filesystem::path store_folder_of(const std::filesystem::path& file);

// One change's turn among this program's changes to a store folder: while it is held no other
// change of this program's to that folder runs, so the program never competes with itself for
// the folder's lock. It carries since when another program has kept that lock, as the changes
// before it found it, so that a change gives up once the lock was another program's for the
// whole of its own wait, however long it waited in line.
class StoreFolderTurn {
 public:
  StoreFolderTurn(std::shared_ptr<void> turn, TaskClock::time_point came,
                  std::optional<TaskClock::time_point>* kept_since,
                  std::atomic<TaskClock::rep>* came_back, std::atomic<TaskClock::rep>* gave_up)
      : turn_(std::move(turn)),
        came_(came),
        kept_since_(kept_since),
        came_back_(came_back),
        gave_up_(gave_up) {}

  TaskClock::time_point came() const { return came_; }
  std::optional<TaskClock::time_point> kept_since() const { return *kept_since_; }
  // What this change found at the lock, for the changes after it.
  void found_kept_since(std::optional<TaskClock::time_point> since) { *kept_since_ = since; }
  // That this change's call came back from the folder: the line moves, and the changes behind it
  // go on waiting for their turns.
  void came_back() { came_back_->store(TaskClock::now().time_since_epoch().count()); }
  // That this change was given up with its call not back: the changes that waited behind it are
  // answered at once rather than each trying the folder in turn.
  void gave_up() { gave_up_->store(TaskClock::now().time_since_epoch().count()); }

 private:
  std::shared_ptr<void> turn_;
  TaskClock::time_point came_;
  std::optional<TaskClock::time_point>* kept_since_;
  std::atomic<TaskClock::rep>* came_back_;
  std::atomic<TaskClock::rep>* gave_up_;
};

// How this program's changes take turns at a store folder.
class StoreFolderTurns {
 public:
  // Waits for this change's turn in the scope of the command that makes the change: as long as
  // the changes before it come back from the folder, until `still` has passed with none coming
  // back since this one came (the folder's file system stopped answering), or until the line's
  // own bound. The error text is the cause alone.
  virtual Result<StoreFolderTurn> take_turn(WaitingCommandScope& scope,
                                            const std::filesystem::path& folder,
                                            TaskClock::duration still) = 0;

 protected:
  ~StoreFolderTurns() = default;
};

// A waiter's giving up on a change it had started on a call's thread (at its deadline, or at its
// scope's end), and the change's start of its work on the file: whichever comes first holds. A
// change given up starts nothing more, and its pauses end at once; once it works on the file, it
// is not given up: its waiter waits for it until its deadline, so that no caller is told that a
// change failed that the file then holds.
class ChangeGivenUp {
 public:
  // False when the change works on the file already.
  bool give_up();
  // False when the change was given up.
  bool start_work();
  // Sleeps for `pause` unless given up before or meanwhile; false when given up.
  bool pause(TaskClock::duration pause);

 private:
  std::mutex mutex_;
  TaskCondition woken_;
  bool given_up_ = false;
  bool working_ = false;
};

// What a change found at its folder's lock: the lock, or why not; and since when another program
// has kept it (none once it was taken).
struct StoreFolderLockFound {
  Result<files::SettingsLock> lock;
  std::optional<TaskClock::time_point> kept_since;
};

// On the change's own thread, in its turn (`came`, `kept_since`: the turn's): creates the folder
// of `file` when it is missing (owner only), checks that it is private, and takes its lock,
// trying again after each pause (doubling up to a tenth of a second) until another program has
// kept it for the whole of this change's wait (files::kSettingsLockWait), or its waiter gave up.
// Errors (the cause alone): the folder's, the lock's, "locking {lock file}: another program kept it
// for 10 s".
StoreFolderLockFound lock_store_folder(const std::filesystem::path& file,
                                       TaskClock::time_point came,
                                       std::optional<TaskClock::time_point> kept_since,
                                       ChangeGivenUp& given_up);

}  // namespace korvel::app
