#include "client/scope/partial_file.h"

#include <atomic>

#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/removal_at_signal.h"

namespace korvel::scope {

namespace {

// The files to remove, where the end's handler finds them: on the signal's own thread on one
// system, on a thread of its own on another (a console's handler, the watchdog). A slot is
// claimed, its folder and name written, then marked live with a release that the handler's
// acquire pairs with, so the handler only ever reads a whole name; the mark is withdrawn before
// the slot is reused. Lock-free atomics are safe in a signal handler.
constexpr int kSlots = 4;
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };
files::RemovalAtSignal g_slots[kSlots];
std::atomic<int> g_state[kSlots] = {};
static_assert(std::atomic<int>::is_always_lock_free);

int take_slot(const files::Folder& folder, const files::Name& name) {
  for (int slot = 0; slot < kSlots; ++slot) {
    int expected = kFree;
    if (!g_state[slot].compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
      continue;
    }
    if (!g_slots[slot].set(folder, name)) {
      g_state[slot].store(kFree, std::memory_order_release);
      return -1;
    }
    g_state[slot].store(kLive, std::memory_order_release);
    return slot;
  }
  return -1;
}

void free_slot(int slot) {
  if (slot >= 0) g_state[slot].store(kFree, std::memory_order_release);
}

// The folder that holds the file, opened once: the file is removed beneath it by name, never by
// a path looked up again when the command ends.
std::optional<PartialFile::Place> place_of(const std::filesystem::path& path) {
  auto name = files::Name::of(files::path_utf8(path.filename()));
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
  free_slot(slot_);
  if (finished_ || !place_) return;
  (void)place_->folder.remove(place_->name);
}

void PartialFile::finished() {
  free_slot(slot_);
  slot_ = -1;
  finished_ = true;
}

void remove_partial_files_now() {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_state[slot].load(std::memory_order_acquire) == kLive) g_slots[slot].remove_now();
  }
}

}  // namespace korvel::scope
