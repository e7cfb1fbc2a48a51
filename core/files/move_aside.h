#pragma once

// A state file that can no longer be read is kept for the user instead of being overwritten: it
// is renamed beside itself before a fresh one is written in its place.

#include <cstdint>
#include <filesystem>

#include "core/result/result.h"

namespace korvel::files {

// Renames `path` to "{path}.unreadable-{unix_seconds}" (for "x.json": "x.json.unreadable-N") and
// answers the new path. The error text is the cause alone.
Result<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path,
                                                    std::int64_t unix_seconds);
// The same, stamped with the time now.
Result<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path);

}  // namespace korvel::files
