#include "app/commands/partial_downloads.h"

#include <string>
#include <vector>

#include "app/commands/download_files.h"
#include "app/log/app_log.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"

namespace korvel::app {
namespace {

constexpr std::string_view kLogTarget = "korvel_app_lib::commands::downloads";
constexpr auto kStaleAge = std::chrono::hours(24);

}  // namespace

std::size_t remove_partial_downloads_before(const std::filesystem::path& folder_path,
                                            std::chrono::system_clock::time_point cutoff) {
  const auto cutoff_seconds = std::chrono::system_clock::to_time_t(cutoff);
  auto folder = files::Folder::open(folder_path, files::uses::kPartialDownloadsFolder);
  if (!folder) return 0;
  auto names = folder->list();
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& text : *names) {
    if (!is_partial_download_name(text)) continue;
    auto name = files::Name::of(text);
    if (!name) continue;
    // The entry itself, never a link's target; its content's age, which a status change leaves.
    auto info = folder->status_of(*name);
    if (!info || !*info) continue;
    // Whole seconds, as the cutoff is.
    const auto modified = (*info)->modified_ns / 1'000'000'000;
    if ((*info)->kind != files::FileKind::regular || modified >= cutoff_seconds) continue;
    if (folder->remove(*name)) ++removed;
  }
  return removed;
}

void prune_stale_partial_downloads(const std::weak_ptr<AppLog>& log) {
  auto folder = resolve_downloads_dir();
  if (!folder) {
    // Nothing is removed from a folder that is refused: the start says why, once.
    if (auto open = log.lock()) {
      open->log(LogLevel::warn, kLogTarget, "partial downloads left as they are",
                {{"error", folder.error().full_text()}});
    }
    return;
  }
  const std::size_t removed =
      remove_partial_downloads_before(*folder, std::chrono::system_clock::now() - kStaleAge);
  if (auto open = log.lock(); open && removed > 0) {
    open->log(LogLevel::info, kLogTarget, "removed partial downloads left by an earlier run",
              {{"count", std::to_string(removed)}, {"dir", folder->string()}});
  }
}

}  // namespace korvel::app
