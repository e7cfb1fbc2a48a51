#pragma once

// Reading a settings file whole, as UTF-8 text.

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace korvel::settings {

// The whole file as text; none when it does not exist (no such file, or a component of its
// folder is not a folder). Other failures, and bytes that are not UTF-8, give an error whose text
// is the cause alone; the caller puts the path in front.
Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path);

}  // namespace korvel::settings
