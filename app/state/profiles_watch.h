#pragma once

// Keeps the saved profiles as the file holds them while other instances of the account (another
// session with the same home, the same stores) save it: the list is answered at once, from memory,
// so a look at the file runs beside the answers, never in their way. Every kLookEvery the file's
// stamp (store_file_stamp.h) is looked at, and the file read again when the stamp moved since the
// list was read from it; a file that is there is looked at under the folder's lock that every
// save holds, tried once (a save under way leaves the look to the next). Each look is a call of its
// own on a named path (its folder may not answer): one that does not come back is waited for no
// longer than the store's read bound, and no other look starts until it has come back, so a hung
// folder holds one place among the calls on paths, never more; the application's end ends the watch
// at once.
// A look or pause that finds no memory (a bound on the address space) is left to the next: the
// watch goes on, and never ends the program.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/state/saved_profiles.h"
#include "app/waits/wait_scope.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

class ProfilesWatch {
 public:
  static constexpr std::chrono::milliseconds kLookEvery{250};

  // `file` names the profiles file at each look (the set-up hook may move it to the shell's
  // configuration folder).
  ProfilesWatch(SavedProfiles& profiles, NamedPathCalls& calls, WaitScope& application,
                std::function<std::filesystem::path()> file);
  ~ProfilesWatch();
  ProfilesWatch(const ProfilesWatch&) = delete;
  ProfilesWatch& operator=(const ProfilesWatch&) = delete;

  // One look, and the read it asks for, waited for in the watch's scope: false once it ended.
  bool look();

 private:
  // The wait between looks when there was no memory for one in the scope: false once it ended.
  bool pause_without_memory();

  SavedProfiles& profiles_;
  NamedPathCalls& calls_;
  std::function<std::filesystem::path()> file_;
  // Whether the last look's call is still out, shared with it.
  std::shared_ptr<std::atomic<bool>> look_under_way_ = std::make_shared<std::atomic<bool>>(false);
  WaitScope own_;
  std::jthread looks_;
};

}  // namespace korvel::app
