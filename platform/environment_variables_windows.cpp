// This process's environment as Windows holds it, in UTF-16: read and set in UTF-8.

#include <windows.h>

#include <cwchar>

#include "core/files/file_status_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "platform/environment_variables.h"

namespace korvel::platform {

std::optional<std::string> environment_value(std::string_view name) {
  auto wide = files::wide_of(name);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring value(64, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got =
        ::GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < value.size()) {
      value.resize(got);
      // A unit that pairs with none as its own bytes, which no UTF-8 check passes, never as
      // U+FFFD: a reader that needs text refuses it rather than take another value.
      return files::utf8_of_utf16(
          std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
    }
    value.resize(got);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> variables;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::string text = files::utf8_of_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(entry), std::wcslen(entry)));
    // The hidden "=C:=C:\x" entries have no name.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return variables;
}

Result<Unit, files::SystemError> set_environment_variable(const std::string& name,
                                                          const std::string& value) {
  auto wide_name = files::wide_of(name);
  auto wide_value = files::wide_of(value);
  if (!wide_name || !wide_value || wide_name->empty()) {
    return files::system_error_of_code(ERROR_INVALID_PARAMETER);
  }
  if (!::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str())) {
    return files::last_system_error();
  }
  return Unit{};
}

}  // namespace korvel::platform
