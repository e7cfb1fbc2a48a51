#include "client/scope/partial_file.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <system_error>

namespace korvel::scope {

namespace {

// The paths to remove, where a signal handler finds them: a slot's path is written before the slot
// is marked live and the mark withdrawn before the slot is reused, so the handler only ever reads
// a whole path.
constexpr int kSlots = 4;
constexpr std::size_t kPathBytes = 4096;
char g_paths[kSlots][kPathBytes];
volatile std::sig_atomic_t g_live[kSlots] = {};

int take_slot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_live[slot] != 0) continue;
    std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
    g_live[slot] = 1;
    return slot;
  }
  return -1;
}

}  // namespace

PartialFile::PartialFile(const std::filesystem::path& path)
    : path_(path), slot_(take_slot(path.string())) {}

PartialFile::~PartialFile() {
  if (slot_ >= 0) g_live[slot_] = 0;
  if (finished_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void PartialFile::finished() {
  if (slot_ >= 0) g_live[slot_] = 0;
  slot_ = -1;
  finished_ = true;
}

void remove_partial_files_now() {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_live[slot] != 0) ::unlink(g_paths[slot]);
  }
}

}  // namespace korvel::scope
