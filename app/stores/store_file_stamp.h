#pragma once

// What a look at a store's file tells of it without reading it: whether it is there, which file
// it is, its size and its change time. Two looks that give the same stamp saw the same file
// unchanged (files::FileStatus::changed_ns), so a list read at the first need not be read again:
// another instance of the account that replaced the file meanwhile gave it another stamp.

#include <cstdint>
#include <filesystem>

#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::app {

struct StoreFileStamp {
  bool there = false;
  files::FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const StoreFileStamp&, const StoreFileStamp&) = default;
};

// The stamp of the store file at `path` (its link, if one, not followed), its folder checked as a
// store's. The error is the folder's refusal or the system's words, naming the path.
Result<StoreFileStamp> store_file_stamp(const std::filesystem::path& path);

}  // namespace korvel::app
