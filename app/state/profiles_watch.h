#pragma once

// Keeps the saved profiles as the file holds them while other instances of the account (another
// session with the same home, the same stores) save it: the list is answered at once, from memory,
// so a look at the file runs beside the answers, never in their way. Every kLookEvery the file's
// stamp (store_file_stamp.h) is looked at, and the file read again when the stamp moved since the
// list was read from it. Each look is a call of its own on a named path (its folder may not
// answer): one that does not come back within the store's read bound holds up only the looks
// after it, and the application's end ends the watch at once.

#include <chrono>
#include <filesystem>
#include <functional>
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
  SavedProfiles& profiles_;
  NamedPathCalls& calls_;
  std::function<std::filesystem::path()> file_;
  WaitScope own_;
  std::jthread looks_;
};

}  // namespace korvel::app
