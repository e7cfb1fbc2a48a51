// The desktop's registrations on Windows: string values under HKEY_CURRENT_USER, this user's
// alone, as the tables of desktop_registration.h give them; only a value that does not hold its
// data already is written.

#include <windows.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "core/files/file_status_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/desktop_registration.h"

namespace korvel::platform {
namespace {

constexpr std::string_view kUserRegistry = "HKEY_CURRENT_USER";

std::string system_words(LSTATUS code) {
  return files::os_error_text(files::system_error_of_code(static_cast<DWORD>(code)));
}

// A value not written: the link handler's failure names the value's key.
Error registry_error(const RegistryValue& value, LSTATUS code) {
  return Error{"writing " + std::string(kUserRegistry) + "\\" + value.key, system_words(code)};
}

using WriteFailure = std::function<Error(const RegistryValue&, LSTATUS)>;

// The value's data as it is now; none when it is not there, or not a string.
std::optional<std::wstring> read_value(const std::wstring& key, const std::wstring& name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                     data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(wcsnlen(data.c_str(), data.size()));
  return data;
}

Status<> write_values(const std::vector<RegistryValue>& values, const WriteFailure& failed) {
  for (const RegistryValue& value : values) {
    auto key = files::wide_of(value.key);
    auto name = files::wide_of(value.name);
    auto data = files::wide_of(value.data);
    if (!key || !name || !data) return failed(value, ERROR_NO_UNICODE_TRANSLATION);
    if (read_value(*key, *name) == *data) continue;
    const LSTATUS written = ::RegSetKeyValueW(
        HKEY_CURRENT_USER, key->c_str(), name->empty() ? nullptr : name->c_str(), REG_SZ,
        data->c_str(), static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) return failed(value, written);
  }
  return Unit{};
}

// The keys that hold the menu: each verb key of its bases, removed with what it holds.
std::set<std::string> menu_keys(const FolderMenu& menu) {
  std::set<std::string> keys;
  for (const RegistryValue& value : folder_menu_registry_values(menu)) {
    if (value.name == "SubCommands") keys.insert(value.key);
  }
  return keys;
}

// The verb key of the base a value of the menu is written under.
std::string verb_key_of(const std::set<std::string>& verbs, const std::string& key) {
  for (const std::string& verb : verbs) {
    if (key == verb || key.starts_with(verb + "\\")) return verb;
  }
  return key;
}

}  // namespace

Status<> register_link_scheme(const LinkSchemeHandler& handler) {
  return write_values(link_scheme_registry_values(handler), registry_error);
}

// The menu is kept in the user's part of the registry, named as messages name it.
std::optional<RegistrationPlace> folder_menu_place() {
  return RegistrationPlace(std::string(kUserRegistry) + "\\Software\\Classes");
}

// A failure names the verb key of the base being written, whatever below it failed, in the
// system's words; what was written before it stays.
Status<> install_folder_menu(const RegistrationPlace&, const FolderMenu& menu) {
  const std::set<std::string> verbs = menu_keys(menu);
  return write_values(
      folder_menu_registry_values(menu), [&verbs](const RegistryValue& value, LSTATUS code) {
        return Error{fmt::format("could not write HKCU\\{}: {}", verb_key_of(verbs, value.key),
                                 system_words(code))};
      });
}

Status<> remove_folder_menu(const RegistrationPlace&, const FolderMenu& menu) {
  for (const std::string& key : menu_keys(menu)) {
    auto wide = files::wide_of(key);
    if (!wide) continue;
    const LSTATUS removed = ::RegDeleteTreeW(HKEY_CURRENT_USER, wide->c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
      return Error{fmt::format("could not remove HKCU\\{}: {}", key, system_words(removed))};
    }
  }
  return Unit{};
}

bool folder_menu_installed(const RegistrationPlace&, const FolderMenu& menu) {
  const auto named = folder_menu_status_key(menu);
  auto key = named ? files::wide_of(*named) : std::nullopt;
  if (!key) return false;
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key->c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(opened);
  return true;
}

}  // namespace korvel::platform
