#pragma once

// The system's folder for temporary files, and where a folder of this account's own goes in it
// when no folder of the account's session holds it.

#include <filesystem>
#include <string_view>

namespace korvel::platform {

// The folder the system names for temporary files; on Linux "/tmp" when it names none (or one
// that is not a folder); on Windows the account's own (GetTempPath: TMP, TEMP, the profile's),
// else the local application-data folder's "Temp", else, when the system knows no such folder
// either, the Windows folder's "Temp" (C:\Windows\Temp), the system's own as "/tmp" is Linux's:
// every account may make folders in it, so that, as in "/tmp", what a caller finds there is
// another account's until its check says otherwise.
std::filesystem::path temporary_folder();

// The path of the folder named for `use` that belongs to this account alone; the caller opens
// (or makes) it by a use that checks it is private. On Linux "{temporary folder}/{use}-{uid}"
// ("/tmp" when the system names none): the temporary folder is shared by every account there.
// On Windows "{temporary folder}\{use}": that folder is the account's own already, and one that
// TEMP names shared, or the system's own folder above, is refused by the caller's check when
// another account made the use's folder there first.
std::filesystem::path own_temporary_folder(std::string_view use);

// The same in the machine's own temporary folder, whatever the environment names (TMPDIR), so
// that every process of the account finds the one folder: Linux "/tmp/{use}-{uid}" (under
// KORVEL_SYSTEM_ROOT when that is set, as the machine's other places are); Windows as
// own_temporary_folder, whose folder is the account's own.
std::filesystem::path own_machine_temporary_folder(std::string_view use);

}  // namespace korvel::platform
