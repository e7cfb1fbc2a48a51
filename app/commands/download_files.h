#pragma once

// Saving files onto this machine: the hidden partial file beside a destination, a free name in a
// folder, the Downloads folder, the name a file from outside is saved under, and writing bytes
// the front end already holds.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::app {

// ".NAME.HEX.part" in the destination's folder: the destination's file name ("download" when
// it has none) and a fresh random UUID as 32 lower-case hexadecimal digits.
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

// Whether `name` is one that `partial_download_path` gives.
bool is_partial_download_name(std::string_view name);

// The name itself when nothing in `folder` has it, else "STEM (N)EXT" (or "NAME (N)" without an
// extension) for N from 1 to 9999, whichever is free first.
Result<std::filesystem::path> unique_download_file_path(const std::filesystem::path& folder,
                                                        std::string_view name);

// Under `lock`, moves the finished partial file to the first free name for `name` in `folder`,
// never over a file that is there; the partial file is removed when that fails.
Result<std::filesystem::path> move_into_free_name(std::mutex& lock,
                                                  const std::filesystem::path& partial,
                                                  const std::filesystem::path& folder,
                                                  std::string_view name);

// The user's Downloads folder, else the application's local data folder.
Result<std::filesystem::path> resolve_downloads_dir();

// The name a file from outside is saved under: the last component of `name` taken as a path
// with "/" and "\" as separators, or "download" when there is none, it is "." or "..", it holds
// a NUL or text that is not UTF-8, or it is too long to be a file name here beside its partial
// file's name.
std::string saved_file_name(std::string_view name);

// Creates the file (nothing may be at the path yet), writes and syncs the bytes; removes it
// again when writing or syncing fails.
Status<> write_staged_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace korvel::app
