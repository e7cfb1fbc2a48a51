#pragma once

// The folder the application's stores share. Every change to a file there runs under the
// folder's settings lock, the one the command line takes for its own folder, so that two
// programs changing a store at once both keep their change; and only in a folder that belongs to
// this account and that nobody else may write to, so that no other user can plant a file there
// or read what is written.

#include <filesystem>

#include "core/files/settings_lock.h"
#include "core/result/result.h"

namespace korvel::app {

// Creates the folder of `file` when it is missing (owner only), checks that it is private, and
// takes its lock, waiting a bounded time for another holder, with `pause` between tries (a task
// wait, given by the caller: a task waiting for another program's update holds no worker). The
// error text is the cause alone.
Result<files::SettingsLock> lock_store_folder(const std::filesystem::path& file,
                                              files::LockPause pause);

}  // namespace korvel::app
