#pragma once

// Settings files that hold tokens or pinned identities are readable by their owner alone and are
// replaced whole, so that a reader (or a crash) never meets a half-written file.
//
// This header is the platform boundary: the POSIX implementation sets mode 0600 on the open file
// and creates missing folders 0700; a Windows implementation replaces the file's inherited access
// list by full control for the user, the local system account and the Administrators group.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korvel::settings {

// Creates the folder of `file` and its missing ancestors, each readable by the owner only.
// Error: "creating {folder}: {cause}".
Status<> create_parent_folders(const std::filesystem::path& file);

// Opens or creates the file (never through a symbolic link), restricts it to its owner, empties
// it, writes the bytes and flushes them to disk. No byte is written before the restriction is in
// place. The error text is the cause alone.
Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// "{target}.{pid}.tmp": the name in the same folder under which a new version is written. The
// process id keeps two programs that save at once from writing into each other's file.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, long process_id);

// What becomes of the temporary file when a step fails.
enum class TempOnFailure { keep, remove };

struct ReplaceError {
  enum class Step { writing, replacing };
  Step step;
  std::filesystem::path path;  // the temporary file when writing, the target when replacing
  std::string cause;

  // "writing {path}: {cause}" or "replacing {path}: {cause}".
  Error to_error() const;
};

// Writes the bytes to the temporary path with write_owner_only_file, then renames it over the
// target and flushes the folder. Readers see the old file or the new one, never a mixture; when
// a step fails the old file is still in place.
Result<Unit, ReplaceError> replace_owner_only_file(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   TempOnFailure on_failure);

}  // namespace korvel::settings
