/*
 * Stores the choice as one registry value of the current user: the key is opened or made, the
 * value set and the key closed, and a failing step's status code becomes the error's text.
 */
#include "platform/explorer_menu_setting.h"

#include <windows.h>

#include <string>

#include "core/files/os_error_windows.h"

namespace korvel::platform {
namespace {

constexpr wchar_t kKey[] = L"Software\\Korvel\\ExplorerMenu";
constexpr wchar_t kValue[] = L"Disabled";
constexpr std::string_view kKeyNamed = "HKCU\\Software\\Korvel\\ExplorerMenu";

// Registry calls return their error code instead of setting the last error, so the code is handed
// in.
Error write_failure(std::string_view named, LSTATUS code) {
  return Error{"could not write " + std::string(named) + ": " +
               files::os_error_text(files::system_error_of_code(static_cast<DWORD>(code)))};
}

}  // namespace

// The installer is a stand-alone program: the value is the whole contract, no file of ours.
Status<> write_explorer_menu_disabled(bool disabled, const std::filesystem::path&) {
  HKEY key = nullptr;
  // Opens the key when it exists, so a repeated call just replaces the value.
  const LSTATUS made =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr);
  if (made != ERROR_SUCCESS) return write_failure(kKeyNamed, made);
  const DWORD data = disabled ? 1 : 0;
  const LSTATUS set = ::RegSetValueExW(key, kValue, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&data), sizeof data);
  ::RegCloseKey(key);
  // Looked at only after the close, so that a failed set does not leak the key.
  if (set != ERROR_SUCCESS) return write_failure(std::string(kKeyNamed) + "\\Disabled", set);
  return Unit{};
}

}  // namespace korvel::platform
