#pragma once

// A write to a handle of this program's standard streams that never waits for a reader: a pipe
// on Windows has no readiness to ask, and a write to a full one blocks. So a pipe is written with
// its handle switched to PIPE_NOWAIT for the one write (which then takes what fits, or nothing)
// and back after it; a console and a file are written as they are (a console waits only while
// the user holds a selection in it, which no program can bound). Anything else is not written.

#include <windows.h>

#include <string_view>

namespace korvel::platform::detail {

inline void write_without_waiting(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || bytes.size() > MAXDWORD) return;
  const DWORD saved = ::GetLastError();
  const DWORD kind = ::GetFileType(handle);
  DWORD written = 0;
  const auto size = static_cast<DWORD>(bytes.size());
  if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_DISK) {
    (void)::WriteFile(handle, bytes.data(), size, &written, nullptr);
  } else if (kind == FILE_TYPE_PIPE) {
    DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (::SetNamedPipeHandleState(handle, &no_wait, nullptr, nullptr)) {
      (void)::WriteFile(handle, bytes.data(), size, &written, nullptr);
      DWORD wait = PIPE_READMODE_BYTE | PIPE_WAIT;
      (void)::SetNamedPipeHandleState(handle, &wait, nullptr, nullptr);
    }
  }
  ::SetLastError(saved);
}

}  // namespace korvel::platform::detail
