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

#include "core/files/folder.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::app {

// ".NAME.PID.HEX.part": the destination's file name ("download" when it has none), this run's
// process id and a fresh random UUID as 32 lower-case hexadecimal digits; the partial file beside
// the destination has it. What a killed run left is known for its by the run's id
// (core/files/run_temporary.h): ".NAME." is the prefix, ".part" the suffix.
inline constexpr std::string_view kPartialSuffix = ".part";
std::string partial_download_prefix(std::string_view destination_name);
std::string partial_download_name(std::string_view destination_name);
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

// Whether `name` is one that `partial_download_name` gives.
bool is_partial_download_name(std::string_view name);

// The name itself when nothing in `folder` has it (a link there, broken or not, holds it), else
// "STEM (N)EXT" (or "NAME (N)" without an extension) for N from 1 to 9999, whichever is free
// first.
Result<files::Name> unique_download_file_name(const files::Folder& folder, std::string_view name);

// Under `lock`, moves the finished partial file to the first free name for `name` in `folder`,
// never over anything that is there, and syncs the folder before it answers; the partial file is
// removed when the move fails.
Result<std::filesystem::path> move_into_free_name(std::mutex& lock, const files::Folder& folder,
                                                  const files::Name& partial,
                                                  std::string_view name);

// The user's Downloads folder, else the application's local data folder.
Result<std::filesystem::path> resolve_downloads_dir();
// That folder opened (made when it is missing): "failed to create downloads dir: {cause}".
Result<files::Folder> open_downloads_folder();

// The name a file from outside is saved under: the last component of `name` taken as a path
// with "/" and "\" as separators, or "download" when there is none, it is "." or "..", it holds
// a NUL or text that is not UTF-8, or it is too long to be a file name here beside its partial
// file's name.
std::string saved_file_name(std::string_view name);

// Creates the file in `folder` (nothing may be at its name yet, a link included), writes and
// syncs the bytes; removes it again when writing or syncing fails. What the file system refuses
// (file_system_refusal.h) is said of `saved_as`, the name in `folder` the file is saved under.
Status<> write_staged_file(const files::Folder& folder, const files::Name& name,
                           std::span<const std::uint8_t> bytes,
                           const std::filesystem::path& saved_as);

}  // namespace korvel::app
