/*
 * Builds the shared state, reading the saved profiles during construction, and guards the store
 * paths afterwards with paths_lock_. Callers get a copy of the paths, so a folder recorded later
 * does not reach copies already handed out. Ending the outside waits is a separate call.
 */
#include "app/state/app_state.h"

#include <utility>

#include "app/log/app_log.h"

namespace korvel::app {

namespace {

LoadedProfiles read_profiles(const StorePaths& paths, AppLog* log) {
  bool fell_back = false;
  const auto file = paths.profiles_file(&fell_back);
  if (fell_back && log) {
    log->log(LogLevel::warn, "korvel_app_lib::profiles",
             "no per-user project folder found and no shell configuration folder set; "
             "profiles may not persist");
  }
  return load_connection_profiles(file, log);
}

}  // namespace

// The profiles are read from `paths` before it moves into paths_ (declared after them).
AppState::AppState(StorePaths paths, AppLog* log)
    : profiles(read_profiles(paths, log)), log_(log), paths_(std::move(paths)) {}

void AppState::end_outside_waits() {
  http_services.stop();
  store_locks.folder_turns().close();
}

StorePaths AppState::paths() const {
  std::lock_guard lock(paths_lock_);
  return paths_;
}

void AppState::record_config_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(paths_lock_);
  // The first folder recorded stays; a later call changes nothing.
  if (!paths_.recorded_config_folder) paths_.recorded_config_folder = folder;
}

}  // namespace korvel::app
