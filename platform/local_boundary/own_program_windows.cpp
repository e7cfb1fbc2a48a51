#include "platform/local_boundary/own_program.h"

#include <windows.h>

#include <string>

namespace korvel::platform::local_boundary {

// The module this process was started from, as the system kept it: Windows holds the running
// file open, so it can be neither replaced nor removed while this runs.
Result<std::filesystem::path, std::error_code> running_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0)
      return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    if (got < path.size()) {
      path.resize(got);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
  return std::make_error_code(std::errc::filename_too_long);
}

}  // namespace korvel::platform::local_boundary
