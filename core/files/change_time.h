#pragma once

// A file's change time as FileStatus::changed_ns holds it (ns since the Unix epoch), from the form
// a system gives it in.

#include <cstdint>
#include <optional>

namespace korvel::files {

// From Windows' times of FILE_BASIC_INFO, in 100 ns steps since 1601-01-01 UTC: its ChangeTime,
// or its LastWriteTime where the file system keeps no change time (FAT gives 0). None for a time
// that ns since the epoch cannot hold (before 1677 or past 2262).
std::optional<std::int64_t> changed_ns_of_windows_times(std::int64_t change_time,
                                                        std::int64_t last_write_time);

}  // namespace korvel::files
