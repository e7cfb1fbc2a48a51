#include <windows.h>

#include "platform/standard_error_now.h"

namespace korvel::platform {

// A pipe with no room blocks a write on Windows and has no readiness to ask first: the room it
// has is asked of the pipe (its buffer's size less what waits in it, PeekNamedPipe on the write
// end gives no count), so a line goes only to a console, a file, or a pipe known to be empty.
void write_standard_error_now(std::string_view line) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE || line.size() > MAXDWORD) return;
  const DWORD kind = ::GetFileType(error);
  if (kind == FILE_TYPE_PIPE) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(error, nullptr, 0, nullptr, &waiting, nullptr) || waiting != 0) return;
  } else if (kind != FILE_TYPE_CHAR && kind != FILE_TYPE_DISK) {
    return;
  }
  DWORD written = 0;
  (void)::WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace korvel::platform
