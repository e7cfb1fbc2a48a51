#include "platform/appended_lines.h"

#include <windows.h>

#include "core/files/handle_windows.h"

namespace korvel::platform {

std::optional<HeldFile> held_file_now(files::NativeHandle file) {
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(files::win_handle_of(file), FileStandardInfo, &info,
                                      sizeof info)) {
    return std::nullopt;
  }
  // A name removed while the file is held open stays until the last handle closes, pending.
  return HeldFile{static_cast<std::uint64_t>(info.EndOfFile.QuadPart),
                  info.NumberOfLinks > 0 && !info.DeletePending};
}

std::size_t detail::write_until_stopped(files::NativeHandle file, std::string_view bytes) {
  const HANDLE handle = files::win_handle_of(file);
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD wrote = 0;
    const std::size_t rest = bytes.size() - written;
    const DWORD piece = static_cast<DWORD>(rest < (1u << 30) ? rest : (1u << 30));
    if (!::WriteFile(handle, bytes.data() + written, piece, &wrote, nullptr) || wrote == 0) break;
    written += wrote;
  }
  return written;
}

// A handle that may only append cannot cut the file: the cut line stays, as when another wrote
// past it.
bool detail::take_back_own_tail(files::NativeHandle file, std::size_t count) {
  const HANDLE handle = files::win_handle_of(file);
  LARGE_INTEGER here{};
  LARGE_INTEGER size{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !::GetFileSizeEx(handle, &size) || size.QuadPart != here.QuadPart) {
    return false;
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = here.QuadPart - static_cast<LONGLONG>(count);
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return false;
  LARGE_INTEGER back{};
  back.QuadPart = end.EndOfFile.QuadPart;
  (void)::SetFilePointerEx(handle, back, nullptr, FILE_BEGIN);
  return true;
}

}  // namespace korvel::platform
