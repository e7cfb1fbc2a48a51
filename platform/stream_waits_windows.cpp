#include "platform/stream_waits.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/files/handle_windows.h"
#include "platform/detail/console_input_windows.h"

namespace korvel::platform {
namespace {

// What goes to a regular file at once, and to a pipe (a pipe of CreatePipe's default buffer
// takes this much whole while its reader keeps up).
constexpr std::size_t kFilePiece = std::size_t{1} << 20;
constexpr std::size_t kPipePiece = 4096;
// How long a wait on a pipe's read side waits on the wake alone before it looks again.
constexpr DWORD kPipeLookMs = 20;

enum class Kind { pipe, console, file, other };

Kind kind_of(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return Kind::pipe;
    case FILE_TYPE_DISK:
      return Kind::file;
    case FILE_TYPE_CHAR:
      return detail::is_console_handle(handle) ? Kind::console : Kind::other;
    default:
      return Kind::other;
  }
}

struct PipeLook {
  bool ready = false;
  bool closed = false;
};

PipeLook look_at_pipe(HANDLE pipe) {
  DWORD waiting = 0;
  if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return {waiting != 0, false};
  // Its writer gone (ERROR_BROKEN_PIPE) or the pipe broken: a read says which.
  return {false, true};
}

bool woken(const WakeEvent* wake) {
  return wake && wake->valid() &&
         ::WaitForSingleObject(files::win_handle_of(wake->handle()), 0) == WAIT_OBJECT_0;
}

DWORD wait_ms(std::optional<std::chrono::steady_clock::time_point> until, DWORD most) {
  if (!until) return most;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, most));
}

Readiness wait_on(files::NativeHandle handle, Direction direction, const WakeEvent* wake,
                  std::optional<std::chrono::milliseconds> timeout) {
  Readiness seen;
  const HANDLE native = files::win_handle_of(handle);
  const Kind kind = kind_of(native);
  // What has no readiness but a pipe's read side and a console's input takes (or gives) now.
  if (direction == Direction::write || (kind != Kind::pipe && kind != Kind::console)) {
    seen.woken = woken(wake);
    seen.ready = true;
    return seen;
  }
  std::optional<std::chrono::steady_clock::time_point> until;
  if (timeout) until = std::chrono::steady_clock::now() + *timeout;
  std::vector<HANDLE> watched;
  if (wake && wake->valid()) watched.push_back(files::win_handle_of(wake->handle()));
  if (kind == Kind::console) watched.push_back(native);
  for (;;) {
    seen.woken = woken(wake);
    if (kind == Kind::pipe) {
      const PipeLook look = look_at_pipe(native);
      seen.ready = look.ready;
      seen.closed = look.closed;
    } else {
      seen.ready = detail::console_has_text(native);
    }
    if (seen.woken || seen.ready || seen.closed) return seen;
    if (until && std::chrono::steady_clock::now() >= *until) return seen;
    const DWORD ms = wait_ms(until, kind == Kind::pipe ? kPipeLookMs : INFINITE - 1);
    if (watched.empty()) {
      ::Sleep(ms);
    } else if (::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE,
                                        ms) == WAIT_FAILED) {
      seen.failed = true;
      return seen;
    }
  }
}

}  // namespace

std::optional<files::NativeHandle> handle_of_stream(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  if (fd < 0) return std::nullopt;
  std::fflush(stream);
  const intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1 || handle == -2) return std::nullopt;
  return files::HandleBody::of_handle(reinterpret_cast<HANDLE>(handle));
}

files::NativeHandle handle_of_standard(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return files::HandleBody::of_handle(::GetStdHandle(STD_INPUT_HANDLE));
    case StandardStream::output:
      return files::HandleBody::of_handle(::GetStdHandle(STD_OUTPUT_HANDLE));
    case StandardStream::error:
      break;
  }
  return files::HandleBody::of_handle(::GetStdHandle(STD_ERROR_HANDLE));
}

std::optional<std::size_t> write_piece_of(files::NativeHandle handle) {
  if (!handle.valid()) return std::nullopt;
  const HANDLE native = files::win_handle_of(handle);
  const DWORD type = ::GetFileType(native);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return std::nullopt;
  return type == FILE_TYPE_DISK ? kFilePiece : kPipePiece;
}

Readiness wait_ready(files::NativeHandle handle, Direction direction, const WakeEvent& wake,
                     std::optional<std::chrono::milliseconds> timeout) {
  return wait_on(handle, direction, &wake, timeout);
}

Readiness wait_ready(files::NativeHandle handle, Direction direction,
                     std::chrono::milliseconds timeout) {
  return wait_on(handle, direction, nullptr, timeout);
}

Result<std::size_t, TransferStop> read_some(files::NativeHandle handle, std::span<char> into) {
  const HANDLE native = files::win_handle_of(handle);
  DWORD asked = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
  if (kind_of(native) == Kind::pipe) {
    // Only what waits, so that the read never waits for more.
    DWORD waiting = 0;
    if (!::PeekNamedPipe(native, nullptr, 0, nullptr, &waiting, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE ? Result<std::size_t, TransferStop>(0)
                                                   : TransferStop::failed;
    }
    if (waiting == 0) return TransferStop::again;
    asked = std::min(asked, waiting);
  }
  DWORD got = 0;
  if (!::ReadFile(native, into.data(), asked, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
    if (error == ERROR_OPERATION_ABORTED) return TransferStop::again;
    return TransferStop::failed;
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t, TransferStop> write_some(files::NativeHandle handle, std::string_view bytes) {
  const HANDLE native = files::win_handle_of(handle);
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
  DWORD written = 0;
  if (kind_of(native) == Kind::pipe) {
    DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    const bool switched = ::SetNamedPipeHandleState(native, &no_wait, nullptr, nullptr) != 0;
    const bool wrote = ::WriteFile(native, bytes.data(), size, &written, nullptr) != 0;
    const DWORD error = ::GetLastError();
    if (switched) {
      DWORD wait = PIPE_READMODE_BYTE | PIPE_WAIT;
      (void)::SetNamedPipeHandleState(native, &wait, nullptr, nullptr);
    }
    if (!wrote)
      return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? TransferStop::failed
                                                                  : TransferStop::again;
    if (written == 0 && size != 0) return TransferStop::again;
    return static_cast<std::size_t>(written);
  }
  if (!::WriteFile(native, bytes.data(), size, &written, nullptr)) return TransferStop::failed;
  return static_cast<std::size_t>(written);
}

}  // namespace korvel::platform
