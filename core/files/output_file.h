#pragma once

// Files that the programs write as they go (a log, a download), opened close-on-exec so that no
// program started meanwhile inherits them.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/files/file_use.h"
#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

enum class OutputStart {
  at_end,  // what the file holds stays; every write goes to its end
  empty,   // what the file holds is dropped
};

// The file opened for writing, created when missing (read and write for all, less the umask; on
// Windows with its folder's access list), readers and a removal of its name shared; the error is
// the system's.
Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start);

// The same, a file made here getting `made` whatever the umask (file_use.h): on Linux its mode
// (0600, 0644, 0755; as_the_users_files 0666 less the umask); on Windows the file door's access
// list of it (owner_only: the user and the local system account alone, nothing inherited from
// the folder; as_the_users_files: the folder's). A file already there
// keeps its own.
Result<UniqueFd, std::error_code> open_output_file(const std::filesystem::path& path,
                                                   OutputStart start, FileAccess made);

// Every byte written, however many calls that takes; the error is the system's.
Status<std::error_code> write_all(NativeHandle file, std::string_view bytes);

// The same for a handle that may be non-blocking through another program's doing (a terminal's
// shared flags): a write that finds no room waits for it until `stop` is ready (none: for as
// long as a blocking write would), and then fails with std::errc::operation_canceled. Windows
// has no such shared flag (a pipe waits or not by its creator's choice): a write there waits as
// a blocking one does, and the stop is looked at before each piece of 4096 bytes.
Status<std::error_code> write_all(NativeHandle file, std::string_view bytes, StopToken stop);

}  // namespace korvel::files
