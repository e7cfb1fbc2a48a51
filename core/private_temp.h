#pragma once

// A fresh folder that only this account can enter, for files handed to another process of the
// same user (an update script, a pairing code): created owner-only before anything is written
// into it, so no other account ever sees its content.

#include <filesystem>
#include <string_view>

#include "core/result/result.h"

namespace korvel {

// Creates "{base}/{prefix}-{random UUID}" with mode 0700; the base folder must exist. Error:
// "create {path} failed: {cause}".
Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& base,
                                                      std::string_view prefix);

}  // namespace korvel
