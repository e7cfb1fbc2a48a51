#pragma once

// Handing a verified, staged installer to the helper that installs it once the application has
// ended: the script written into a private folder of its own in the system's temporary folder,
// and Windows PowerShell, found by its System32 path, started hidden to run it, outliving the
// application. Every failure comes before the helper starts.

#include <filesystem>

#include "core/result/result.h"

namespace korvel::app {

class AppLog;

// Errors: "current_exe failed: {}", the private folder's, "write update script failed: {}",
// "spawn installer shim failed ({powershell}): {}".
Status<> start_update_helper(const std::filesystem::path& installer, AppLog& log);

}  // namespace korvel::app
