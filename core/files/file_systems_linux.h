#pragma once

// The Linux names of the file systems' types, for the Linux bodies alone (file_systems_linux.cpp,
// owner_only_file_linux.cpp): one table, so that a refusal names a type as every other refusal
// does. The source check refuses this header above them.

#include <cstdint>

#include "core/files/file_systems.h"

namespace korvel::files::detail {

// What a file system of the type `type` (statfs's f_type) is: its name and its class. A type the
// table does not know stores files, named "of type 0x…".
FileSystemFound file_system_of_type(std::uint64_t type);

// What holds the open descriptor; the error is the system's.
Result<FileSystemFound> file_system_of_descriptor(int fd);

}  // namespace korvel::files::detail
