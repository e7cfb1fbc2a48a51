#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/detail/console_input_windows.h"
#include "platform/readiness_wait.h"

namespace korvel::platform {

namespace {

// A pipe has no readiness to wait on: it is looked at between waits of this on the stop.
constexpr DWORD kPipeLookMs = 20;

enum class InputKind { pipe, console, other };

InputKind kind_of(HANDLE input) {
  switch (::GetFileType(input)) {
    case FILE_TYPE_PIPE:
      return InputKind::pipe;
    case FILE_TYPE_CHAR:
      return detail::is_console_handle(input) ? InputKind::console : InputKind::other;
    default:
      return InputKind::other;
  }
}

// Bytes wait in the pipe, or its writer is gone (ERROR_BROKEN_PIPE: the end, which the read
// gives as no bytes), or the look failed otherwise: ready too, since no later look would tell
// more, and the read names the failure. A standard input no look can tell of is relayed before
// the program starts (program_arguments.h), so its read never waits here.
bool pipe_readable(HANDLE pipe) {
  DWORD waiting = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return true;
  return waiting != 0;
}

bool readable(HANDLE input, InputKind kind) {
  switch (kind) {
    case InputKind::pipe:
      return pipe_readable(input);
    case InputKind::console:
      return detail::console_has_text(input);
    case InputKind::other:
      break;
  }
  return true;
}

DWORD wait_ms(std::optional<std::chrono::steady_clock::time_point> until, DWORD most) {
  if (!until) return most;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, most));
}

}  // namespace

Result<Readiness, files::SystemError> wait_readable(
    files::NativeHandle input, files::StopToken stop,
    std::optional<std::chrono::steady_clock::time_point> until) {
  const HANDLE native = input.valid() ? files::win_handle_of(input) : nullptr;
  const InputKind kind = native ? kind_of(native) : InputKind::other;
  std::vector<HANDLE> watched;
  if (stop.can_stop()) watched.push_back(files::win_handle_of(stop.handle()));
  // A console's handle is signalled while input events wait; a pipe's never is.
  if (native && kind == InputKind::console) watched.push_back(native);
  for (;;) {
    if (stop.can_stop() &&
        ::WaitForSingleObject(files::win_handle_of(stop.handle()), 0) == WAIT_OBJECT_0) {
      return Readiness::stopped;
    }
    if (native && readable(native, kind)) return Readiness::ready;
    if (until && std::chrono::steady_clock::now() >= *until) return Readiness::timed_out;
    const DWORD most = native && kind == InputKind::pipe ? kPipeLookMs : INFINITE - 1;
    const DWORD ms = wait_ms(until, most);
    DWORD waited = WAIT_TIMEOUT;
    if (watched.empty()) {
      ::Sleep(ms);
    } else {
      waited =
          ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, ms);
    }
    if (waited == WAIT_FAILED) return files::last_system_error();
  }
}

bool readable_now(files::NativeHandle input) {
  if (!input.valid()) return false;
  const HANDLE native = files::win_handle_of(input);
  return readable(native, kind_of(native));
}

}  // namespace korvel::platform
