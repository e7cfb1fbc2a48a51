#pragma once

// A pipe of this process's own with both ends overlapped or not as asked: an anonymous pipe of
// Windows can do no overlapped I/O, so this is a named pipe made with a name no other pipe has
// (FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name taken first, and another is tried), one instance,
// no remote client, and the system's default access of this process's token; its client end is
// opened at once, so nothing else can take it.

#include <windows.h>

#include <cstdio>
#include <string>

#include "core/files/handle_windows.h"

namespace korvel::platform::detail {

struct PrivatePipeEnds {
  files::UniqueFd read;
  files::UniqueFd write;
};

// The pipe's two ends, or none (the system's error then in GetLastError).
inline bool open_private_pipe(PrivatePipeEnds& ends, bool overlapped_read, bool overlapped_write) {
  constexpr int kNames = 8;
  for (int attempt = 0; attempt < kNames; ++attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\korvel-own-%lu-%lu-%lld-%d", ::GetCurrentProcessId(),
                  ::GetCurrentThreadId(), static_cast<long long>(now.QuadPart), attempt);
    files::UniqueFd read = files::own_win_handle(::CreateNamedPipeW(
        name,
        PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE |
            (overlapped_read ? FILE_FLAG_OVERLAPPED : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, nullptr));
    if (!read.valid()) {
      if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
      return false;
    }
    files::UniqueFd write = files::own_win_handle(
        ::CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                      overlapped_write ? FILE_FLAG_OVERLAPPED : 0, nullptr));
    if (!write.valid()) return false;
    ends.read = std::move(read);
    ends.write = std::move(write);
    return true;
  }
  return false;
}

}  // namespace korvel::platform::detail
