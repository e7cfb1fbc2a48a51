/*
 * Keeps the record of staged clipboard folders and removes them from disk, as two separate steps.
 * The record's methods only hand out the folders to remove, so no file work runs under its lock.
 * At the run's end the whole record is emptied first and the removal then runs as a call with a
 * time limit.
 */
#include "app/state/clipboard_stagings.h"

#include <optional>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

std::vector<std::filesystem::path> ClipboardStagings::add(std::filesystem::path folder,
                                                          std::uint64_t bytes) {
  const std::lock_guard held(lock_);
  held_.push_back({std::move(folder), bytes});
  held_bytes_ += bytes;
  std::vector<std::filesystem::path> out;
  // The newest staging stays even when it alone passes the byte bound: with 200 MiB held, adding
  // 300 MiB puts out the first and keeps the second.
  while (held_.size() > 1 && (held_.size() > kMostHeld || held_bytes_ > kMostHeldBytes)) {
    held_bytes_ -= held_.front().bytes;
    out.push_back(std::move(held_.front().folder));
    held_.pop_front();
  }
  return out;
}

std::vector<std::filesystem::path> ClipboardStagings::take_all() {
  const std::lock_guard held(lock_);
  std::vector<std::filesystem::path> out;
  out.reserve(held_.size());
  for (Held& staging : held_) out.push_back(std::move(staging.folder));
  held_.clear();
  held_bytes_ = 0;
  return out;
}

void remove_staging_folders(const std::vector<std::filesystem::path>& folders) {
  // The stagings share their parent: the way to it is checked once for all of them, not once for
  // each, which a run's end with many stagings could not afford within its limit.
  std::optional<files::Folder> parent;
  std::filesystem::path parent_path;
  for (const auto& folder : folders) {
    // After a failed open `parent` is empty, so the next folder tries again even under the same
    // parent path.
    if (!parent || parent_path != folder.parent_path()) {
      parent_path = folder.parent_path();
      auto opened = files::Folder::open(parent_path, files::uses::kRemovalParent);
      if (!opened) {
        parent.reset();
        continue;
      }
      parent = std::move(*opened);
    }
    if (auto name = files::Name::of(folder.filename().string())) {
      (void)files::remove_folder_and_files(*parent, *name, files::uses::kClipboardFolder);
    }
  }
}

void remove_stagings_at_end(ClipboardStagings& stagings, NamedPathCalls& calls,
                            std::chrono::milliseconds limit) {
  auto folders = stagings.take_all();
  if (folders.empty()) return;
  (void)run_named_path_call<Unit>(calls, limit, [folders = std::move(folders)]() -> Result<Unit> {
    // The call owns its list of folders, so it does not depend on this function's locals if the
    // wait ends first.
    remove_staging_folders(folders);
    return Unit{};
  });
}

}  // namespace korvel::app
