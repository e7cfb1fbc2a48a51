#pragma once

// Copies that cannot lose what they replace: the new file is written whole and flushed beside its
// target before anything at the target is moved, and a copy that fails removes what it wrote.

#include <cstddef>
#include <filesystem>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// Copies what `from` holds to `to` in bounded chunks. With a `stop` that can stop, the copy gives
// up with kStoppedText (handle.h) once `stop` is ready (its program is ending): before each chunk,
// and while a read waits for a source that is slow to give (a pipe), as wait_for_input waits
// (input_reads.h: on Windows a pipe is looked at every 25 ms). The error is the cause alone.
Status<> copy_contents(NativeHandle from, NativeHandle to, StopToken stop = {});

// Copies `source` to `destination`, a name that must be free (an existing file is never written
// over), and flushes it to disk; it stops as copy_contents does at `stop`. The copy is never open
// to more than the source is: on Linux it gets the source's permission bits, on Windows the
// source's access list as its own (protected: nothing more is inherited from its new folder),
// both set before a byte goes in. The folder is then flushed (fsync on Linux, FlushFileBuffers of
// the folder opened to add a file on Windows), so that the new name survives a power loss. On
// failure nothing is left at `destination`; the error is the cause alone, the system's
// words ("No space left on device (os error 28)").
Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination, StopToken stop = {});

// Renames `from` to `to` only when nothing is at `to`, durably: the path form of the folder's one
// rename (folder.h), for a file reached by its path. The error is the cause alone.
Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, answering the system's error (none when it was moved and its folders synced), for a
// caller that tries another name when one is held: the body's move that keeps a held name on
// every file system (name_moves_linux.h) and an fsync of each folder on Linux, MoveFileExW with
// MOVEFILE_WRITE_THROUGH and without MOVEFILE_REPLACE_EXISTING on Windows.
SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {

// Each system's body of one read of a copy's source: at most `size` bytes, 0 at its end (a pipe
// whose writer has gone is the end on Windows too), a read a signal interrupted repeated.
Result<std::size_t, SystemError> read_copy_source(NativeHandle from, char* into, std::size_t size);

}  // namespace detail

}  // namespace korvel::files
