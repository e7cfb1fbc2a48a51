#pragma once

// The folders the application keeps its data in, as the user is shown them: labelled, made unique
// by a comparison key, and measured.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

// Drops the Windows extended-length prefix (\\?\UNC\ becomes \\, \\?\ goes).
std::string strip_verbatim_prefix(std::string path);
// The path as this system compares paths: byte for byte (case counts, no prefix is dropped), with
// repeated separators, "." elements and a trailing separator left out. Equal keys name one folder.
std::string storage_path_key(std::string_view path);

struct StorageFolder {
  std::string label;
  std::filesystem::path path;
};

// App data, local app data, configuration and cache of the shell, then the product's data ("Logs
// and downloads") and configuration ("Account state") folders; duplicates by key dropped.
Result<std::vector<StorageFolder>> client_storage_folders();

// The bytes of the files below `folder`; symbolic links are not followed, and the walk stops
// after `max_entries` entries (`truncated` then tells).
std::uint64_t folder_used_bytes(const std::filesystem::path& folder, std::size_t max_entries,
                                bool* truncated = nullptr);

}  // namespace korvel::app
