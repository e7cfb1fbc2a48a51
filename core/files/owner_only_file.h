#pragma once

// Settings files that hold tokens or pinned identities are readable by their owner alone and are
// replaced whole, so that a reader (or a crash) never meets a half-written file.
//
// Owner-only is FileAccess::owner_only (file_use.h), set on the open file before a byte goes in:
// on Linux its mode, read and write for the owner alone; on Windows the file door's access list,
// full control for the user and the local system account alone (no group), nothing inherited
// from the folder. A missing folder of the file is made owner-only too.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/run_identity.h"
#include "core/result/result.h"

namespace korvel::files {

// Creates the folder of `file` owner-only, and its missing ancestors as a store's are made
// (make_store_folders: others may read and enter them, never write them).
// Error: "creating {folder}: {cause}".
Status<> create_parent_folders(const std::filesystem::path& file);

// Opens or creates the file (never through a symbolic link, nor a reparse point on Windows),
// restricts it to its owner, empties it, writes the bytes and flushes them to disk. No byte is
// written before the restriction is in place. The error text is the cause alone.
Status<> write_owner_only_file(const std::filesystem::path& path, std::string_view bytes);

// "{target}.{run}.tmp", the run its process's id and start ("{pid}-{start}", run_identity.h): the
// name in the same folder under which a new version is written. The run keeps two programs that
// save at once from writing into each other's file, and tells a later process of the same id
// that it is not the one whose temporary was left.
std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                         const RunIdentity& run);
// The run whose temporary for the file named `target_name` is named `name`, when `name` has the
// form "{target}.{run}.tmp", or an earlier release's "{target}.{pid}.tmp" (the id alone).
std::optional<RunIdentity> temporary_owner(std::string_view name, std::string_view target_name);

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
// stops the writing process at one of them to see what a killed write leaves. Each is said by
// what a run killed there leaves, on each system:
// - content_written: the new content is on disk. On Linux, where the file system makes a file
//   without a name (O_TMPFILE) and /proc names it, that file has no name yet and a killed run
//   leaves nothing; elsewhere on Linux, and always on Windows (which makes no file without a
//   name), the content is under the temporary path, and a killed run leaves that temporary.
// - temporary_named: the new content is under the temporary path on both systems, the target
//   untouched: a killed run leaves the temporary, which the next read or save removes (its
//   process has ended). On Windows it comes right after content_written, nothing between them.
enum class ReplaceStep { content_written, temporary_named };
using ReplaceStepHook = std::function<void(ReplaceStep)>;

// Writes the bytes to a new owner-only file in the target's folder, then renames it over the
// target and makes the rename durable: the folder is flushed (on Windows after a move made
// write-through, MOVEFILE_WRITE_THROUGH). Readers see the old file or the new
// one, never a mixture; when a step fails the old file is still in place.
//
// The new content goes in under no name where the system can (ReplaceStep says where), and is
// given the temporary path only just before the rename. Either way, temporary files that an
// earlier, killed write of the same target left behind are removed first.
Result<Unit, ReplaceError> replace_owner_only_file(const std::filesystem::path& target,
                                                   std::string_view bytes, TempOnFailure on_failure,
                                                   const ReplaceStepHook& at_step = {});
// The same with the new file's access given: owner_only, owner_writes_others_read or
// owner_writes_others_run (file_use.h), set on its handle before a byte goes in as owner-only is.
// An owner-only file that holds no secret is written where the file system keeps no mode.
Result<Unit, ReplaceError> replace_file_with_access(const std::filesystem::path& target,
                                                    std::string_view bytes, FileAccess access,
                                                    TempOnFailure on_failure,
                                                    const ReplaceStepHook& at_step = {},
                                                    Secret secret = Secret::held);

// Removes "{target}.{run}.tmp" files of runs that have ended, and of this process (which
// is about to write its own). Files of other owners are left alone.
void remove_stale_temporaries(const std::filesystem::path& target);

// The same, naming whose: a read removes only those of runs that ended, since a thread of this
// process may be writing its own.
enum class TemporariesOf { ended_runs, ended_runs_and_this_one };
void remove_temporaries(const std::filesystem::path& target, TemporariesOf whose);

namespace detail {

// Each system's body of one removal of remove_temporaries: the entry at `path` when it is this
// account's and no folder. Linux removes such an entry whatever it is (a link itself, never what
// it leads to); Windows a regular file alone, by its handle, never through a reparse point.
void remove_own_temporary(const std::filesystem::path& path);

}  // namespace detail

}  // namespace korvel::files
