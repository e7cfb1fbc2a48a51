#pragma once

// Taking turns at a folder the programs own and change (the local node's program folder, an
// install's program folder, a restore's database folder): the folder's own lock (folder_lock.h),
// on the descriptor it was checked by, held for the whole change. A run that finds another at
// work waits for its turn up to kFolderTurnWait, polling, never in the kernel; a holder that is
// killed lets go with its process, so no lock outlives its run.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/folder_lock.h"
#include "core/files/settings_lock.h"
#include "core/result/result.h"

namespace korvel::files {

// How long a change waits for another change of the same folder to end: as long as a settings
// update waits for its lock.
inline constexpr std::chrono::seconds kFolderTurnWait = kSettingsLockWait;

// A folder the programs own and change in turn. The list below is every one of them, beside the
// stores whose writers take turns at their settings.lock (StoreWriters::in_turn, store_list.h);
// the writers' table test drives each entry with several writers at once, some killed.
struct TurnedFolder {
  std::string_view folder;      // which folder, as the table test finds it
  std::string_view changed_by;  // the commands that change it
  std::string_view at_work;     // what another writer there is doing, in a refusal's words
};

// The local node's program folder ("bin" of `local-node setup --dir D`): its program, the command
// line beside it and their version stamp. Not the node folder D itself, which the desktop holds
// while it runs the node and sets it up through the command line.
inline constexpr TurnedFolder kLocalNodeProgramFolder{
    .folder = "local-node/bin",
    .changed_by = "korvel local-node setup (the desktop runs it for its node)",
    .at_work = "set-up",
};
// The folder an install puts the node's program in.
inline constexpr TurnedFolder kInstallProgramFolder{
    .folder = "install/program",
    .changed_by = "korvel install",
    .at_work = "install",
};
// The node's data folder, whose database a restore replaces.
inline constexpr TurnedFolder kRestoreDatabaseFolder{
    .folder = "node/data",
    .changed_by = "korvel history restore-db --offline",
    .at_work = "restore",
};

// The folder of the command line's own program, which `korvel update` replaces: from the look at
// the program there to the new one in its place.
inline constexpr TurnedFolder kUpdateProgramFolder{
    .folder = "update/program",
    .changed_by = "korvel update",
    .at_work = "update",
};

inline constexpr std::array kTurnedFolders{kLocalNodeProgramFolder, kInstallProgramFolder,
                                           kRestoreDatabaseFolder, kUpdateProgramFolder};

// The folder opened for `use` (made when the use says so) and locked, for the change the entry
// names. None when another holder kept it for all of kFolderTurnWait: turn_kept says so. The
// error is the folder's refusal, "locking {folder}: {cause}", or the pause's own when it ended
// the wait.
Result<std::optional<FolderLock>> take_folder_turn(const TurnedFolder& entry,
                                                   const std::filesystem::path& folder,
                                                   const FolderUse& use, LockPause pause);

// "another {at_work} of {what} is under way ({folder} was kept by another program for {n} s)".
Error turn_kept(const TurnedFolder& entry, std::string_view what,
                const std::filesystem::path& folder);

}  // namespace korvel::files
