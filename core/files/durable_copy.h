#pragma once

// Copies that cannot lose what they replace: the new file is written whole and flushed beside its
// target before anything at the target is moved, and a copy that fails removes what it wrote.

#include <filesystem>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// The text a copy ends with when its `stop` turned ready.
inline constexpr const char* kCopyStoppedText = "the program is ending";

// Copies what `from` holds to `to` in bounded chunks. With a `stop` that can stop, the copy gives
// up with kCopyStoppedText once `stop` is ready (its program is ending): before each chunk, and
// while a read waits for a source that is slow to give (a pipe). The error is the cause alone.
Status<> copy_contents(NativeHandle from, NativeHandle to, StopToken stop = {});

// Copies `source` to `destination`, a name that must be free (an existing file is never written
// over), with the source's permission bits, and flushes it and its folder to disk; it stops as
// copy_contents does at `stop`. On failure nothing is left at `destination`; the error is the
// cause alone, the system's words ("No space left on device (os error 28)").
Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination, StopToken stop = {});

// Renames `from` to `to` only when nothing is at `to`. The error is the cause alone.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, answering the system's error (none when it was moved), for a caller that tries
// another name when one is held: renameat2's RENAME_NOREPLACE on Linux, MoveFileExW without
// MOVEFILE_REPLACE_EXISTING on Windows.
SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvel::files
