// The account's Internet settings under HKEY_CURRENT_USER: ProxyEnable (a number), ProxyServer
// and ProxyOverride (strings).

#include <windows.h>

#include "core/files/file_status_windows.h"
#include "platform/system_proxy.h"

namespace korvel::platform {
namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Far above any proxy list a user writes; a longer value is read as none.
constexpr DWORD kLongestText = 16 * 1024;

std::optional<std::string> text_value(const wchar_t* name) {
  std::wstring data(kLongestText / sizeof(wchar_t) + 1, L'\0');
  DWORD size = kLongestText;
  if (::RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr,
                     data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(wcsnlen(data.c_str(), data.size()));
  return files::utf8_of(data);
}

}  // namespace

std::optional<SystemProxySettings> system_proxy_settings() {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (::RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD,
                     nullptr, &enabled, &size) != ERROR_SUCCESS ||
      enabled == 0) {
    return std::nullopt;
  }
  auto server = text_value(L"ProxyServer");
  if (!server || server->empty()) return std::nullopt;
  return SystemProxySettings{std::move(*server), text_value(L"ProxyOverride").value_or("")};
}

}  // namespace korvel::platform
