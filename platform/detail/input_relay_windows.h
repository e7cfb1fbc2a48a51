#pragma once

// Standard input that is a pipe whose waiting bytes cannot be looked at, handed to the program as
// one that can: the entry point's body (program_arguments_windows.cpp) calls this once, before the
// program's start.
//
// A wait for input on a pipe looks at it with PeekNamedPipe (readiness_wait.h, stream_waits.h);
// a pipe made outside Windows (a Linux parent's, under Wine) is a pipe to GetFileType, yet its
// look fails (ERROR_NOT_SUPPORTED), and a read of it can be neither cancelled nor bounded, so a
// wait would end in a read that blocks its caller until the parent closes it. Such an input is
// relayed: an anonymous pipe of this process's own, which can be looked at, takes its place as
// the C runtime's descriptor 0 and as STD_INPUT_HANDLE, and a thread reads the original (a
// blocking read, the only one it has) and writes what it got, whole, to the pipe; at the end of
// the original, or at a failure of either side, it closes the pipe's write side, so that the
// program reads the end (ERROR_BROKEN_PIPE) there.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/files/handle_windows.h"

namespace korvel::platform::detail {

// The relay's pipe buffer and what one read of the original takes.
inline constexpr DWORD kInputRelayBuffer = 64u << 10;

struct InputRelay {
  files::UniqueFd source;  // the original input, a copy of the handle it came as
  files::UniqueFd sink;    // the write side of the pipe the program reads
  bool abandoned = false;  // set before the thread runs: it then ends without a read
  std::array<char, kInputRelayBuffer> chunk{};
};

// Whether `input` is a pipe that cannot be looked at. A pipe at its end looks as ended
// (ERROR_BROKEN_PIPE): the look's answer the waits read as its end, no relay needed.
inline bool is_pipe_without_look(HANDLE input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(input) != FILE_TYPE_PIPE) return false;
  DWORD waiting = 0;
  if (::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr)) return false;
  return ::GetLastError() != ERROR_BROKEN_PIPE;
}

inline bool write_whole(HANDLE sink, const char* bytes, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(sink, bytes, size, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// The relay thread. It is never stopped: the read it waits in cannot be cancelled (a pipe of a
// Linux parent under Wine refuses CancelSynchronousIo, ERROR_NOT_FOUND), so it ends at the end of
// the input, at a failure, or with the process. It holds no lock and nothing of the program's but
// its two handles, so the process's end takes it as it stands.
inline DWORD WINAPI relay_input(void* given) {
  const std::unique_ptr<InputRelay> relay(static_cast<InputRelay*>(given));
  if (relay->abandoned) return 0;
  const HANDLE source = files::win_handle_of(relay->source);
  const HANDLE sink = files::win_handle_of(relay->sink);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(source, relay->chunk.data(), kInputRelayBuffer, &got, nullptr) || got == 0)
      break;
    if (!write_whole(sink, relay->chunk.data(), got)) break;
  }
  // The write side closes here, before the source: the program reads its end.
  (void)relay->sink.close();
  return 0;
}

// Makes a copy of `handle` the C runtime's descriptor 0 (in `mode`, its text or binary mode) and
// STD_INPUT_HANDLE, and closes `handle`. False, with `handle` still open and descriptor 0 as it
// was or closed, when the C runtime takes it not.
inline bool put_as_standard_input(files::UniqueFd& handle, int mode) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), files::win_handle_of(handle), ::GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY);
  if (fd == -1) {
    ::CloseHandle(copy);
    return false;
  }
  // _dup2 closes what descriptor 0 held and gives it a copy of the descriptor's handle.
  const bool put = ::_dup2(fd, 0) == 0;
  ::_close(fd);
  if (!put) return false;
  (void)handle.close();
  (void)::_setmode(0, mode);
  // SetStdHandle fails for an id it does not know alone.
  (void)::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
  return true;
}

// Relays standard input when it is a pipe that cannot be looked at; any other input, and any
// failure of the set-up, leaves it as it was.
inline void relay_standard_input_without_look() {
  const HANDLE original = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!is_pipe_without_look(original)) return;
  // Descriptor 0 and STD_INPUT_HANDLE move together or not at all.
  if (::_get_osfhandle(0) != reinterpret_cast<intptr_t>(original)) return;
  const int mode = ::_setmode(0, _O_BINARY);
  if (mode == -1) return;
  (void)::_setmode(0, mode);

  auto relay = std::make_unique<InputRelay>();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return;
  }
  relay->source = files::own_win_handle(copy);
  SECURITY_ATTRIBUTES not_inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &not_inherited, kInputRelayBuffer)) return;
  files::UniqueFd read_side = files::own_win_handle(read);
  relay->sink = files::own_win_handle(write);

  // Suspended until the program's input is the pipe: a relay that read before would take bytes
  // from an input left as it was.
  const files::UniqueFd thread = files::own_win_handle(
      ::CreateThread(nullptr, 0, relay_input, relay.get(), CREATE_SUSPENDED, nullptr));
  if (!thread.valid()) return;
  InputRelay* const running = relay.release();  // the thread's from here

  if (!put_as_standard_input(read_side, mode)) {
    // Descriptor 0 no longer holds the original once _dup2 closed it: its copy goes back, and
    // the thread ends without a read.
    running->abandoned = true;
    if (::_get_osfhandle(0) != reinterpret_cast<intptr_t>(original)) {
      (void)put_as_standard_input(running->source, mode);
    }
    (void)::ResumeThread(files::win_handle_of(thread));
    return;
  }
  if (::ResumeThread(files::win_handle_of(thread)) == static_cast<DWORD>(-1)) {
    // A thread that never ran holds the pipe's write side open: the original comes back.
    (void)put_as_standard_input(running->source, mode);
  }
}

}  // namespace korvel::platform::detail
