#pragma once

// The token a node's own settings ("config.toml") hold, as every command that falls back to them
// takes it: read as the node's settings store (owner-only, core/files/store_list.h).

#include <filesystem>
#include <optional>
#include <string>

#include "core/result/result.h"

namespace korvel::settings {

// The "token" key of a node's config.toml; none when the file is missing, not TOML or has no
// text token. A file that is there but cannot be read (no access, another account's or in a
// folder others may write, not a regular file, not UTF-8) is the error "reading {path}: {cause}".
Result<std::optional<std::string>> node_config_token(const std::filesystem::path& config_toml);

}  // namespace korvel::settings
