#pragma once

// Putting a new, already verified program file in place of the running one. The new bytes go to
// a stage of this run's own beside it (created for the owner alone, flushed to disk, then given
// the target's mode) and are renamed over the target. On Linux the running process keeps its old
// image; where a running file cannot be replaced, it is moved aside to "{name}.{ms}.old" first
// and such leftovers are swept on the next replacement. The Windows restart script is built as
// text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/open_file.h"
#include "core/result/result.h"
#include "platform/local_boundary/place_program.h"

namespace korvel::self_replace {

// The running program's file. Error: "could not locate running CLI binary".
Result<std::filesystem::path> running_program_path();

// The program file at a path as one look found it: none when nothing is there.
struct ProgramOnDisk {
  bool there = false;
  files::FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const ProgramOnDisk&) const = default;
};
// Error: "looking at {path}: {cause}" for anything but a missing file.
Result<ProgramOnDisk> look_at_program(const std::filesystem::path& target);
// Refused when the file at `target` is no longer the one `before` found: another run replaced
// it meanwhile, and this one's program would undo that run's.
Status<> check_program_unchanged(const std::filesystem::path& target, const ProgramOnDisk& before);

// Writes the bytes to a stage of this run's own beside the target
// (platform/local_boundary/place_program.h), whole, flushed and with the target's mode; a failed
// write removes the part written, and so does the stage's end unless it was placed. Error:
// "writing staged binary to {path}" over the cause.
Result<platform::local_boundary::StagedProgram> stage_program_bytes(
    std::string_view bytes, const std::filesystem::path& target);

// Writes the bytes to the staged file and swaps it in. Errors: "writing staged binary to {path}"
// over the cause, or the swap's error.
Status<> install_program_bytes(std::string_view bytes, const std::filesystem::path& target);

// Puts the staged program (beside the target) in the target's place: by a rename over it, else
// by swapping their names in one step, else (Windows, whose running program cannot be replaced
// but may be renamed) by moving the old program aside ("{name}.{ms}.old") and the new one to its
// name, the old one put back on any failure. Errors: "move {staged} to {target}" over the cause,
// or "replace {target} ({the rename's error})" over the last way's.
Status<> swap_in_staged_binary(const std::filesystem::path& staged,
                               const std::filesystem::path& target);

// Flushes the folder of the target, so that a swap reaches the disk; its failure is the caller's
// to report, the new program in place but maybe not after a power loss.
Status<> sync_program_folder(const std::filesystem::path& target);

// Removes "{name}.old" and "{name}.{digits}.old" beside the target; failures are only logged.
void sweep_moved_aside_binaries(const std::filesystem::path& target);

// Whether a directory entry's name is one of the target's moved-aside files.
bool is_moved_aside_name(std::string_view entry, std::string_view target_name);

// The target as the restart script names it: the extended-length prefix \\?\ dropped unless it
// leads a UNC path.
std::string restart_program_text(std::string_view target);

// The cmd.exe line that waits, then restarts the service when one of that name exists, else
// starts the program again; with an empty service name only the program is started.
std::string restart_script(std::string_view ping, std::string_view sc, std::string_view service,
                           std::string_view program);

}  // namespace korvel::self_replace
