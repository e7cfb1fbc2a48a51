#pragma once

// The system's folder for temporary files, and where a folder of this account's own goes in it
// when no folder of the account's session holds it.

#include <filesystem>
#include <string_view>

namespace korvel::platform {

// The folder the system names for temporary files; on Linux "/tmp" when it names none (or one
// that is not a folder); on Windows the account's own (GetTempPath: TMP, TEMP, the profile's),
// else the local application-data folder's "Temp".
std::filesystem::path temporary_folder();

// The path of the folder named for `use` that belongs to this account alone; the caller opens
// (or makes) it by a use that checks it is private. On Linux "{temporary folder}/{use}-{uid}"
// ("/tmp" when the system names none): the temporary folder is shared by every account there.
// On Windows "{temporary folder}\{use}": that folder is the account's own already, and one that
// TEMP names shared is refused by the caller's check.
std::filesystem::path own_temporary_folder(std::string_view use);

}  // namespace korvel::platform
