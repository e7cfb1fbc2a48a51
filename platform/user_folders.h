#pragma once

// The per-user folders of this account, as the platform names them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// The account's home folder: $HOME when set and not empty, else the user database's entry.
std::optional<std::string> home_folder();

// The value of an environment variable, none when unset.
std::optional<std::string> environment_value(const char* name);

// The user's Downloads folder as the XDG user-dirs file names it ("XDG_DOWNLOAD_DIR" in
// $XDG_CONFIG_HOME/user-dirs.dirs); none when the file names none, names the home folder itself
// (the folder is turned off) or cannot be read.
std::optional<std::filesystem::path> downloads_folder();
// The same value from the text of such a file and the home folder.
std::optional<std::filesystem::path> downloads_folder_from(std::string_view user_dirs,
                                                           const std::string& home);

}  // namespace korvel::platform
