#include "app/stores/store_folder.h"

#include "core/files/owner_only_file.h"
#include "core/files/private_path.h"
#include "core/result/result_try.h"

namespace korvel::app {

Result<StoreFolderLock> lock_store_folder(WaitingCommandScope& scope,
                                          const std::filesystem::path& file,
                                          StoreFolderTurns& turns) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  KORVEL_TRY(files::create_parent_folders(file));
  KORVEL_TRY(files::check_private_folder(folder));
  return turns.lock(scope, folder);
}

}  // namespace korvel::app
