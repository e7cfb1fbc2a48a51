// The removal runs on the thread Windows starts for a console control event: an open of the name
// beneath the folder's handle that deletes it on close, by the system's own call and nothing that
// takes a lock of this process's or memory.

#include <windows.h>
// The system's open beneath a folder handle; winternl.h needs the types of windows.h first.
#include <winternl.h>

#include <cstring>

#include "core/files/handle_windows.h"
#include "core/files/native_access.h"
#include "core/files/removal_at_signal.h"

namespace korvel::files {

bool RemovalAtSignal::set(const Folder& folder, const Name& name) noexcept {
  const std::string& text = name.text();
  if (text.empty() || text.size() > kNameUnits * 3) return false;
  WCHAR wide[kNameUnits + 1] = {};
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int>(text.size()), wide, kNameUnits);
  if (units <= 0) return false;
  folder_ = NativeAccess::handle(folder);
  wide[units] = L'\0';
  std::memcpy(name_, wide, (static_cast<std::size_t>(units) + 1) * sizeof(WCHAR));
  return true;
}

void RemovalAtSignal::remove_now() const noexcept {
  if (!folder_.valid()) return;
  WCHAR name[kNameUnits + 1];
  std::memcpy(name, name_, sizeof name);
  USHORT units = 0;
  while (units < kNameUnits && name[units] != L'\0') ++units;
  if (units == 0) return;
  UNICODE_STRING relative{static_cast<USHORT>(units * sizeof(WCHAR)),
                          static_cast<USHORT>(units * sizeof(WCHAR)), name};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &relative, OBJ_CASE_INSENSITIVE, win_handle_of(folder_),
                             nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE file = nullptr;
  // A link at the name is removed itself, never followed (FILE_OPEN_REPARSE_POINT).
  const NTSTATUS opened = ::NtCreateFile(
      &file, DELETE | SYNCHRONIZE, &attributes, &status, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (NT_SUCCESS(opened)) ::CloseHandle(file);
}

}  // namespace korvel::files
