#pragma once

// The file this process runs, as the system keeps it: the one place the programs ask for it, so
// that what follows from it (the modules beside it, the node's image, the program a link entry
// or a file manager's action names) starts from the same answer.

#include <filesystem>
#include <system_error>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// The path of the running program, its links resolved; the error is the system's, or "no such
// file" once the file it ran from was replaced or removed (another run put a new program there).
Result<std::filesystem::path, std::error_code> running_program_path();

}  // namespace korvel::platform::local_boundary
