#include "core/files/folder_turn.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

Result<std::optional<FolderLock>> take_folder_turn(const TurnedFolder&,
                                                   const std::filesystem::path& folder,
                                                   const FolderUse& use, LockPause pause) {
  // Polled rather than blocking, so that a holder that never lets go costs a bounded wait; the
  // pause doubles up to a tenth of a second, as the settings lock's does.
  const auto deadline = std::chrono::steady_clock::now() + kFolderTurnWait;
  std::chrono::milliseconds next_pause{5};
  for (;;) {
    KORVEL_ASSIGN_OR_RETURN(Folder opened, Folder::open(folder, use));
    auto held = try_lock_folder(std::move(opened));
    if (!held) return with_context("locking " + path_utf8(folder), held.error());
    if (*held) return std::move(*held);
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<FolderLock>();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    KORVEL_TRY(pause(std::min(next_pause, left)));
    next_pause = std::min(next_pause * 2, std::chrono::milliseconds(100));
  }
}

Error turn_kept(const TurnedFolder& entry, std::string_view what,
                const std::filesystem::path& folder) {
  return Error{
      fmt::format("another {} of {} is under way ({} was kept by another program for {} s)",
                  entry.at_work, what, path_utf8(folder), kFolderTurnWait.count())};
}

}  // namespace korvel::files
