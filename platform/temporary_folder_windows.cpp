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

}  // namespace

std::filesystem::path temporary_folder() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (!ec) return temp;
  auto local = local_temp();
  return local.empty() ? std::filesystem::path("C:\\Windows\\Temp") : std::move(local);
}

std::filesystem::path own_temporary_folder(std::string_view use) {
  // The temporary folder Windows names is the account's own, in its profile: the use's name
  // alone keeps it apart. Where TEMP names a shared folder, the caller's check refuses it.
  return temporary_folder() / std::string(use);
}

}  // namespace korvel::platform
