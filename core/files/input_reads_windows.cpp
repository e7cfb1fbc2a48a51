// The reads of standard input on Windows: ReadFile, with a wait on the stop that suits the kind
// of handle read (input_reads.h says what each kind waits for).

#include <windows.h>

#include "core/files/handle_windows.h"
#include "core/files/input_reads.h"
#include "core/files/os_error.h"

namespace korvel::files {

namespace {

// How often a wait on a pipe, which has no readiness Windows can wait for, looks at it again.
constexpr DWORD kPipeLookMilliseconds = 25;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool wait_for_input(NativeHandle input, StopToken stop) {
  if (!stop.can_stop()) return true;
  const HANDLE stopped = win_handle_of(stop);
  const HANDLE from = win_handle_of(input);
  if (is_console(from)) {
    const HANDLE watched[2] = {stopped, from};
    return ::WaitForMultipleObjects(2, watched, FALSE, INFINITE) != WAIT_OBJECT_0;
  }
  if (::GetFileType(from) != FILE_TYPE_PIPE) {
    return ::WaitForSingleObject(stopped, 0) != WAIT_OBJECT_0;
  }
  for (;;) {
    DWORD available = 0;
    // Bytes waiting, the writer gone (the end) or a failed look: the read says which.
    if (!::PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return ::WaitForSingleObject(stopped, 0) != WAIT_OBJECT_0;
    }
    if (::WaitForSingleObject(stopped, kPipeLookMilliseconds) == WAIT_OBJECT_0) return false;
  }
}

bool detail::is_terminal_input(NativeHandle input) {
  return is_console(win_handle_of(input));
}

Result<std::size_t> detail::read_input_once(NativeHandle input, char* data, std::size_t size,
                                            bool terminal) {
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  if (::ReadFile(win_handle_of(input), data, asked, &got, nullptr)) {
    return static_cast<std::size_t>(got);
  }
  const DWORD code = ::GetLastError();
  // A pipe whose writer has gone is the end of the input; so is a console whose window closed.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
  if (terminal && code == ERROR_OPERATION_ABORTED) return std::size_t{0};
  return Error{os_error_text(SystemError(static_cast<int>(code), std::system_category()))};
}

}  // namespace korvel::files
