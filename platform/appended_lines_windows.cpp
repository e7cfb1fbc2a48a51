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

std::size_t append_whole_lines(files::NativeHandle file, std::string_view lines) {
  const HANDLE handle = files::win_handle_of(file);
  std::size_t written = 0;
  while (written < lines.size()) {
    DWORD wrote = 0;
    const std::size_t rest = lines.size() - written;
    const DWORD piece = static_cast<DWORD>(rest < (1u << 30) ? rest : (1u << 30));
    if (!::WriteFile(handle, lines.data() + written, piece, &wrote, nullptr) || wrote == 0) break;
    written += wrote;
  }
  if (written == lines.size() || written == 0) return written;
  const std::size_t last_feed = lines.substr(0, written).rfind('\n');
  const std::size_t whole = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  if (whole == written) return written;
  // The file is appended to: its end is where this write stopped, unless another writer (an
  // instance sharing the folder) has written since, whose lines are left alone. A handle that
  // may only append cannot cut the file: the cut line stays, as when another wrote past it.
  LARGE_INTEGER here{};
  LARGE_INTEGER size{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
      !::GetFileSizeEx(handle, &size) || size.QuadPart != here.QuadPart) {
    return written;
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = here.QuadPart - static_cast<LONGLONG>(written - whole);
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return written;
  LARGE_INTEGER back{};
  back.QuadPart = end.EndOfFile.QuadPart;
  (void)::SetFilePointerEx(handle, back, nullptr, FILE_BEGIN);
  return whole;
}

}  // namespace korvel::platform
