#pragma once

// The user's choice to keep the file manager's menu off, kept where the application's installer
// reads it, so that an install or an update does not add the menu back. On Windows the DWORD
// value "Disabled" of HKEY_CURRENT_USER\Software\Korvel\ExplorerMenu: 1 off, 0 on. Linux has no
// such installer: there the file `stand_in` holds "Disabled=1\n" or "Disabled=0\n", reached as
// the settings' stores are (a link of the user's own followed, its folder made when missing).

#include <filesystem>

#include "core/result/result.h"

namespace korvel::platform {

// Keeps the choice. Windows: "could not write HKCU\Software\Korvel\ExplorerMenu: {why}" when the
// key cannot be made or opened, "could not write HKCU\Software\Korvel\ExplorerMenu\Disabled:
// {why}" when the value cannot be set. Linux: "could not write {stand_in}: {why}".
Status<> write_explorer_menu_disabled(bool disabled, const std::filesystem::path& stand_in);

}  // namespace korvel::platform
