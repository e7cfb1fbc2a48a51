#pragma once

// Partial files that downloads cut off by the program's exit left in the Downloads folder: those
// older than a day are removed at the next start.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

namespace korvel::app {

class AppLog;

// Removes the regular files in `folder` named as partial downloads and last written before
// `cutoff`; gives how many went. Links and anything else are left alone.
std::size_t remove_partial_downloads_before(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point cutoff);

// The same for the Downloads folder, with a cutoff of a day ago; the removals are logged while the
// log is still open (the removal may outlive the program's end).
void prune_stale_partial_downloads(const std::weak_ptr<AppLog>& log);

}  // namespace korvel::app
