#include <windows.h>
// The NT layer's look at a pipe's end; winternl.h needs the types of windows.h first.
#include <winternl.h>

#include "core/files/handle_windows.h"
#include "platform/handle_copies.h"

namespace korvel::platform {

namespace {

// FILE_PIPE_CONNECTED_STATE, of the driver kit's headers.
constexpr ULONG kPipeConnected = 3;

DWORD standard_of(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STD_INPUT_HANDLE;
    case StandardStream::output:
      return STD_OUTPUT_HANDLE;
    case StandardStream::error:
      return STD_ERROR_HANDLE;
  }
  return STD_ERROR_HANDLE;
}

// A copy of the program's own, with the same access, that no child inherits.
HANDLE duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

files::UniqueFd copy_or_none(files::NativeHandle handle) {
  if (!handle.valid()) return files::UniqueFd();
  return files::own_win_handle(duplicate(files::win_handle_of(handle)));
}

}  // namespace

Result<files::UniqueFd, files::SystemError> copy_handle(files::NativeHandle handle) {
  if (!handle.valid()) {
    return files::SystemError(static_cast<int>(ERROR_INVALID_HANDLE), std::system_category());
  }
  files::UniqueFd own = files::own_win_handle(duplicate(files::win_handle_of(handle)));
  if (!own.valid()) {
    return files::SystemError(static_cast<int>(::GetLastError()), std::system_category());
  }
  return own;
}

files::UniqueFd copy_stop(files::StopToken stop) {
  return copy_or_none(stop.handle());
}

files::UniqueFd copy_standard_stream(StandardStream stream) {
  return copy_or_none(files::handle_of_win(::GetStdHandle(standard_of(stream))));
}

// Only a pipe has a reader to lose; Windows says it is gone to a look at the pipe.
bool output_reader_gone(files::NativeHandle output) {
  const HANDLE handle = files::win_handle_of(output);
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  // The state of this end, which a pipe's write end (no read access, so no peek) may ask too:
  // connected while its reader is there, closing once it went away.
  IO_STATUS_BLOCK status{};
  FILE_PIPE_LOCAL_INFORMATION local{};
  if (NT_SUCCESS(::NtQueryInformationFile(handle, &status, &local, sizeof local,
                                          FilePipeLocalInformation))) {
    return local.NamedPipeState != kPipeConnected;
  }
  DWORD available = 0;
  if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return false;
  const DWORD code = ::GetLastError();
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace korvel::platform
