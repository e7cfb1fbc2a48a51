#include "platform/path_status.h"

#include <windows.h>

#include "core/files/handle_windows.h"
#include "core/files/open_file.h"

namespace korvel::platform {

namespace {

files::SystemError code_error(DWORD code) {
  return files::SystemError(static_cast<int>(code), std::system_category());
}

}  // namespace

// The status is read from a handle that asks for no access to the content (a folder opened with
// backup semantics, a link itself with its reparse point), whatever shares others hold.
Result<files::FileStatus, files::SystemError> path_status(const std::filesystem::path& path,
                                                          LinkAtEnd link) {
  const DWORD no_link = link == LinkAtEnd::not_followed ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  files::UniqueFd handle = files::own_win_handle(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | no_link, nullptr));
  if (!handle.valid()) return code_error(::GetLastError());
  auto opened = files::OpenFile::adopt(std::move(handle), path);
  // The door's status of a handle says its failure in words alone: a status that cannot be read.
  if (!opened) return code_error(ERROR_CANT_ACCESS_FILE);
  return opened->status();
}

}  // namespace korvel::platform
