#pragma once

// The folders the application keeps its data in, as the user is shown them: labelled, made unique
// by a comparison key, and measured.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/named_path_forms.h"
#include "core/result/result.h"

namespace korvel::app {

// Drops the Windows extended-length prefix (\\?\UNC\ becomes \\, \\?\ goes).
std::string strip_verbatim_prefix(std::string path);
// The path as the system of `forms` compares folders; equal keys name one folder. Linux's: byte
// for byte (case counts, no prefix is dropped), with repeated separators, "." elements and a
// trailing separator left out. Windows': the extended-length prefix dropped
// (strip_verbatim_prefix), text that is not UTF-8 written with U+FFFD, and the ASCII letters
// lower-cased; nothing else changes (no other letter's case, no separator, no "." or "..").
std::string storage_path_key(std::string_view path, files::PathForms forms);
// The same in this system's forms.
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
