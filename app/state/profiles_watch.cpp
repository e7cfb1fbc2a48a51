#include "app/state/profiles_watch.h"

#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "app/stores/store_calls.h"
#include "app/stores/store_file_stamp.h"
#include "app/stores/store_folder.h"
#include "app/waits/named_path_waits.h"
#include "app/waits/pause_without_memory.h"
#include "app/waits/task_wait.h"
#include "core/files/settings_lock.h"

namespace korvel::app {

ProfilesWatch::ProfilesWatch(SavedProfiles& profiles, NamedPathCalls& calls, WaitScope& application,
                             std::function<std::filesystem::path()> file)
    : profiles_(profiles),
      calls_(calls),
      file_(std::move(file)),
      own_(application, "the watch of the saved profiles ended"),
      looks_([this] {
        // Memory that runs out (a bound on the address space, met also while the program starts)
        // leaves that look to the next: the watch goes on, and never ends the program.
        for (;;) {
          try {
            if (!pause_in(own_, kLookEvery) || !look()) return;
          } catch (const std::bad_alloc&) {
            if (!pause_without_memory()) return;
          }
        }
      }) {}

ProfilesWatch::~ProfilesWatch() {
  own_.end();
  looks_ = std::jthread();  // joins: its waits ended with the scope
}

bool ProfilesWatch::pause_without_memory() {
  // A pause in the scope needs memory for its wait: this one needs none, so the application's end
  // still ends the watch at once.
  return app::pause_without_memory(kLookEvery, [this] { return own_.ended(); });
}

bool ProfilesWatch::look() {
  const std::filesystem::path path = file_();
  const SavedProfiles::Version since = profiles_.version();
  struct Fresh {
    std::optional<StoreFileStamp> stamp;
    std::optional<LoadedProfiles> read;  // none: the file the list was read from, unchanged
  };
  // A look that has not come back (past its bound, on a folder that stopped answering) holds one
  // place among the calls on paths: no second is started beside it.
  // The look is back once its call has gone, run or never started.
  if (look_under_way_->exchange(true)) return true;
  std::shared_ptr<void> back(nullptr,
                             [under_way = look_under_way_](void*) { under_way->store(false); });
  auto fresh = named_path_call<Fresh>(
      calls_, own_, kStoreReadLimit,
      [path, seen = since.read_from, back = std::move(back)]() -> Result<Fresh> {
        // No log on the call's thread, which may outlive it: the start's load told of the file.
        // A folder refused or not answering is told of by the reads and saves themselves.
        if (!seen || !seen->there) {
          auto first = store_file_stamp(path);
          if (!first) return Fresh{};
          if (!first->there) {
            if (seen && *seen == *first) return Fresh{};
            return Fresh{*first, load_connection_profiles(path, nullptr)};
          }
        }
        // A file that is there is looked at under the folder's lock, which every program's save
        // holds: a look never meets a save's replacement of the file (on Windows a file held open
        // keeps a rename from replacing it). A lock kept by a save leaves the look to the next.
        auto held = files::try_lock_settings_folder(store_folder_of(path));
        if (!held || !*held) return Fresh{};
        auto stamp = store_file_stamp(path);
        if (!stamp || (seen && *stamp == *seen)) return Fresh{};
        return Fresh{*stamp, load_connection_profiles(path, nullptr)};
      });
  if (own_.ended()) return false;
  // A look that failed (the folder did not answer) leaves the list as it was, for the next.
  if (fresh && fresh->read) {
    profiles_.replace_as_read_since(since, fresh->stamp, std::move(*fresh->read));
  }
  return true;
}

}  // namespace korvel::app
