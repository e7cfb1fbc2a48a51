#pragma once

// A file a test keeps from being removed while the keeper lives: on Linux immutable where the
// account may make it so (root), else its folder closed to changes; on Windows held open by a
// handle that shares no deletion.

#include <filesystem>

namespace korvel::files::testing {

class EntryKeptFromRemoval {
 public:
  explicit EntryKeptFromRemoval(std::filesystem::path file);
  ~EntryKeptFromRemoval();
  EntryKeptFromRemoval(const EntryKeptFromRemoval&) = delete;
  EntryKeptFromRemoval& operator=(const EntryKeptFromRemoval&) = delete;

  // Whether the file is kept.
  bool kept() const { return kept_; }

 private:
  std::filesystem::path file_;
  bool kept_ = false;
  bool folder_closed_ = false;
  void* handle_ = nullptr;  // Windows: the handle holding it
};

}  // namespace korvel::files::testing
