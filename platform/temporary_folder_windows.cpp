#include "platform/temporary_folder.h"

#include <windows.h>
// The known folders; shlobj.h needs the types of windows.h first.
#include <shlobj.h>

#include <string>
#include <system_error>
#include <utility>

namespace korvel::platform {

namespace {

// The account's local application-data folder's "Temp", where Windows keeps an account's
// temporary files; none when the system names no such folder.
std::filesystem::path local_temp() {
  PWSTR named = nullptr;
  std::filesystem::path found;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &named))) {
    found = std::filesystem::path(named) / "Temp";
  }
  ::CoTaskMemFree(named);
  return found;
}

// The Windows folder's "Temp", the system's own temporary folder, on whichever volume the system
// is; "C:\Windows\Temp" when the system names no Windows folder.
std::filesystem::path system_temp() {
  wchar_t windows[MAX_PATH + 1];
  const UINT size = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  if (size == 0 || size > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(windows, size)) / L"Temp";
}

}  // namespace

std::filesystem::path temporary_folder() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (!ec) return temp;
  auto local = local_temp();
  return local.empty() ? system_temp() : std::move(local);
}

std::filesystem::path own_temporary_folder(std::string_view use) {
  // The temporary folder Windows names is the account's own, in its profile: the use's name
  // alone keeps it apart. Where TEMP names a shared folder, the caller's check refuses it.
  return temporary_folder() / std::string(use);
}

std::filesystem::path own_machine_temporary_folder(std::string_view use) {
  return own_temporary_folder(use);
}

}  // namespace korvel::platform
