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

Error error_of(DWORD code) {
  return Error{os_error_text(SystemError(static_cast<int>(code), std::system_category()))};
}

// Whether a failed read's code is the end of the input: a pipe whose writer has gone.
bool is_end(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF;
}

// One read: the count, 0 at the end, or the system's code of a failure.
Result<std::size_t, DWORD> read_once(HANDLE handle, char* data, std::size_t size) {
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
  if (::ReadFile(handle, data, asked, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD code = ::GetLastError();
  if (is_end(code)) return std::size_t{0};
  return code;
}

// Waits for input on `input` or for `stop`: false when `stop` came first. A console is waited on
// by its input events, a pipe looked at every kPipeLookMilliseconds for bytes or its end, a file
// never waits; a failure of the look leaves the read to find it.
bool stopped_or_input(HANDLE stop, HANDLE input, bool console) {
  if (console) {
    const HANDLE watched[2] = {stop, input};
    return ::WaitForMultipleObjects(2, watched, FALSE, INFINITE) != WAIT_OBJECT_0;
  }
  if (::GetFileType(input) != FILE_TYPE_PIPE)
    return ::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return ::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0;
    }
    if (::WaitForSingleObject(stop, kPipeLookMilliseconds) == WAIT_OBJECT_0) return false;
  }
}

}  // namespace

Result<std::size_t> read_some(NativeHandle input, char* data, std::size_t size) {
  auto got = read_once(win_handle_of(input), data, size);
  if (!got) return error_of(got.error());
  return *got;
}

InputFileBuffer::InputFileBuffer(NativeHandle input, StopToken stop)
    : input_(input), stop_(stop), terminal_(is_console(win_handle_of(input))) {}

InputFileBuffer::int_type InputFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A failed handle stays failed: what a later read would give is not the rest of the input.
  if (failure_) return traits_type::eof();
  const HANDLE input = win_handle_of(input_);
  if (stop_.can_stop() && !stopped_or_input(win_handle_of(stop_), input, terminal_)) {
    failure_ = Error{"the program is ending"};
    return traits_type::eof();
  }
  auto got = read_once(input, buffer_.data(), buffer_.size());
  if (!got) {
    // A console whose window closed answers with ERROR_OPERATION_ABORTED: the end of its input.
    if (terminal_ && got.error() == ERROR_OPERATION_ABORTED) return traits_type::eof();
    failure_ = error_of(got.error());
    return traits_type::eof();
  }
  if (*got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace korvel::files
