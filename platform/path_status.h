#pragma once

// What is at a path as the system says it, without a folder's checks: for a file whose identity
// is compared between two looks (the program's own file), never for one whose content is trusted.

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/files/open_file.h"
#include "core/result/result.h"

namespace korvel::platform {

// The status of what is at `path`, a link at its end not followed; none when nothing is there.
// The error is the system's.
Result<std::optional<files::FileStatus>, std::error_code> status_of_path(
    const std::filesystem::path& path);

}  // namespace korvel::platform
