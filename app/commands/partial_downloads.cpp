#include "app/commands/partial_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/commands/download_files.h"
#include "app/log/app_log.h"
#include "core/files/os_error.h"

namespace korvel::app {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::commands::downloads";
constexpr auto kStaleAge = std::chrono::hours(24);
// A folder with more entries than this is looked at only this far.
constexpr std::size_t kMostEntries = 200000;

}  // namespace

std::size_t remove_partial_downloads_before(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point cutoff) {
  const auto cutoff_seconds = std::chrono::system_clock::to_time_t(cutoff);
  files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return 0;
  }
  std::vector<std::string> stale;
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (++seen > kMostEntries) break;
    if (!is_partial_download_name(entry->d_name)) continue;
    // The entry itself, never a link's target.
    struct stat info {};
    if (::fstatat(fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_mtime < cutoff_seconds) stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const std::string& name : stale) {
    if (::unlinkat(fd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

void prune_stale_partial_downloads(AppLog& log) {
  auto folder = resolve_downloads_dir();
  if (!folder) return;
  const std::size_t removed =
      remove_partial_downloads_before(*folder, std::chrono::system_clock::now() - kStaleAge);
  if (removed > 0) {
    log.log(LogLevel::info, kLogTarget, "removed partial downloads left by an earlier run",
            {{"count", std::to_string(removed)}, {"dir", folder->string()}});
  }
}

}  // namespace korvel::app
