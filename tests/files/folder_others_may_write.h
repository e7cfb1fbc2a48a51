#pragma once

// A folder made for a test whose new files others may write unless they are given an access of
// their own: open to all by its mode on Linux; on Windows, an access list granting everyone in
// full, passed on to what it holds.

#include <filesystem>

namespace korvel::files::testing {

// Makes the folder at `path`; false when it cannot.
bool make_folder_others_may_write(const std::filesystem::path& path);

}  // namespace korvel::files::testing
