// What holds a handle on Windows: its type, and for a disk's handle the file system its volume
// names. A file or folder of a local volume or of a share stores files; a pipe, a device, and a
// disk's handle whose volume names no file system (a raw volume or disk) do not.

#include "core/files/file_systems.h"

#include <windows.h>

#include "core/files/handle_windows.h"
#include "core/files/native_access.h"
#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"

namespace korvel::files {

namespace {

Result<FileSystemFound> file_system_of_handle(HANDLE handle) {
  ::SetLastError(ERROR_SUCCESS);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_PIPE:
      return FileSystemFound{FileSystemClass::pipe, ""};
    case FILE_TYPE_CHAR:
      return FileSystemFound{FileSystemClass::device, ""};
    default:
      // FILE_TYPE_UNKNOWN is also the answer of a failed call, told apart by its error.
      if (const DWORD code = ::GetLastError(); code != ERROR_SUCCESS) {
        return make_error(os_error_text(code));
      }
      return FileSystemFound{FileSystemClass::device, ""};
  }
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    const DWORD code = ::GetLastError();
    // A raw volume or disk opened as a file answers no file system.
    if (code == ERROR_UNRECOGNIZED_VOLUME || code == ERROR_INVALID_FUNCTION) {
      return FileSystemFound{FileSystemClass::device, ""};
    }
    return make_error(os_error_text(code));
  }
  if (name[0] == L'\0') return FileSystemFound{FileSystemClass::device, ""};
  return FileSystemFound{FileSystemClass::stores_files, path_utf8(std::filesystem::path(name))};
}

}  // namespace

Result<FileSystemFound> file_system_of(const OpenFile& file) {
  return file_system_of_handle(win_handle_of(NativeAccess::handle(file)));
}

Result<FileSystemFound> file_system_of(const Folder& folder) {
  return file_system_of_handle(win_handle_of(NativeAccess::handle(folder)));
}

}  // namespace korvel::files
