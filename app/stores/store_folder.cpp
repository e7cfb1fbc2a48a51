#include "app/stores/store_folder.h"

#include "core/files/owner_only_file.h"
#include "core/files/private_path.h"
#include "core/result/result_try.h"

namespace korvel::app {

Result<files::SettingsLock> lock_store_folder(const std::filesystem::path& file,
                                              files::LockPause pause) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  KORVEL_TRY(files::create_parent_folders(file));
  KORVEL_TRY(files::check_private_folder(folder));
  return files::lock_settings_folder(folder, std::chrono::milliseconds(files::kSettingsLockWait),
                                     pause);
}

}  // namespace korvel::app
