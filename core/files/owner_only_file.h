#pragma once

// Settings files that hold tokens or pinned identities are readable by their owner alone and are
// replaced whole, so that a reader (or a crash) never meets a half-written file.
//
// This header is the platform boundary: the POSIX implementation sets mode 0600 on the open file
// and creates the file's missing folder 0700; a Windows implementation replaces the file's
// inherited access list by full control for the user, the local system account and the
// Administrators group.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/process_id.h"
#include "core/result/result.h"

namespace korvel::files {

// Creates the folder of `file` readable by the owner only, and its missing ancestors as a store's
// are made (make_store_folders: 0755, never writable by others).
// Error: "creating {folder}: {cause}".
Status<> create_parent_folders(const std::filesystem::path& file);

// Opens or creates the file (never through a symbolic link), restricts it to its owner, empties
// it, writes the bytes and flushes them to disk. No byte is written before the restriction is in
// place. The error text is the cause alone.
Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// "{target}.{pid}.tmp": the name in the same folder under which a new version is written. The
// process id keeps two programs that save at once from writing into each other's file.
std::filesystem::path temporary_path_for(const std::filesystem::path& target, ProcessId process);
// The process whose temporary for the file named `target_name` is named `name`, when `name` has
// the form "{target}.{pid}.tmp" with a process id (greater than zero) for its pid.
std::optional<ProcessId> temporary_owner(std::string_view name, std::string_view target_name);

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

// The points of a replacement after which a killed process leaves something behind; a test
// stops the writing process at one of them to see what a killed write leaves.
enum class ReplaceStep {
  content_written,  // the new content is on disk, in a file without a name where O_TMPFILE works
  temporary_named,  // the new content is on disk under the temporary path
};
using ReplaceStepHook = std::function<void(ReplaceStep)>;

// Writes the bytes to a new owner-only file in the target's folder, then renames it over the
// target and flushes the folder. Readers see the old file or the new one, never a mixture; when
// a step fails the old file is still in place.
//
// The new file is created without a name (O_TMPFILE) and given the temporary path only just
// before the rename, so a write killed while the content goes in leaves nothing behind. Where the
// file system cannot do that, the content is written under the temporary path directly. Either
// way, temporary files that an earlier, killed write of the same target left behind are removed
// first.
Result<Unit, ReplaceError> replace_owner_only_file(const std::filesystem::path& target,
                                                   std::string_view bytes, TempOnFailure on_failure,
                                                   const ReplaceStepHook& at_step = {});

// Removes "{target}.{pid}.tmp" files of processes that no longer run, and of this process (which
// is about to write its own). Files of other owners are left alone.
void remove_stale_temporaries(const std::filesystem::path& target);

// The same, naming whose: a read removes only those of runs that ended, since a thread of this
// process may be writing its own.
enum class TemporariesOf { ended_runs, ended_runs_and_this_one };
void remove_temporaries(const std::filesystem::path& target, TemporariesOf whose);

}  // namespace korvel::files
