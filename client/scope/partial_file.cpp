#include "client/scope/partial_file.h"

#include <csignal>

#include "core/files/file_uses.h"
#include "core/files/removal_at_signal.h"

namespace korvel::scope {

namespace {

// The files to remove, where a signal handler finds them: a slot's folder and name are written
// before the slot is marked live and the mark withdrawn before the slot is reused, so the handler
// only ever reads a whole name.
constexpr int kSlots = 4;
files::RemovalAtSignal g_slots[kSlots];
volatile std::sig_atomic_t g_live[kSlots] = {};

int take_slot(const files::Folder& folder, const files::Name& name) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_live[slot] != 0) continue;
    if (!g_slots[slot].set(folder, name)) return -1;
    g_live[slot] = 1;
    return slot;
  }
  return -1;
}

// The folder that holds the file, opened once: the file is removed beneath it by name, never by
// a path looked up again when the command ends.
std::optional<PartialFile::Place> place_of(const std::filesystem::path& path) {
  auto name = files::Name::of(path.filename().string());
  if (!name) return std::nullopt;
  auto folder = files::Folder::open(path.has_parent_path() ? path.parent_path() : ".",
                                    files::uses::kStagingFolder);
  if (!folder) return std::nullopt;
  return PartialFile::Place{std::move(*folder), std::move(*name)};
}

}  // namespace

PartialFile::PartialFile(const std::filesystem::path& path) : place_(place_of(path)) {
  if (place_) slot_ = take_slot(place_->folder, place_->name);
}

PartialFile::~PartialFile() {
  if (slot_ >= 0) g_live[slot_] = 0;
  if (finished_ || !place_) return;
  (void)place_->folder.remove(place_->name);
}

void PartialFile::finished() {
  if (slot_ >= 0) g_live[slot_] = 0;
  slot_ = -1;
  finished_ = true;
}

void remove_partial_files_now() {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_live[slot] != 0) g_slots[slot].remove_now();
  }
}

}  // namespace korvel::scope
