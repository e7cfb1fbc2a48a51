#include "core/files/standard_descriptors.h"

#include <windows.h>

#include <string>

#include "core/files/handle_windows.h"
#include "core/files/os_error.h"

namespace korvel::files {

namespace {

struct Standard {
  DWORD which;
  const char* words;
  DWORD access;  // the other way round from the stream's use, so a use of it fails
};

constexpr Standard kStandards[] = {
    {STD_INPUT_HANDLE, "standard input", GENERIC_WRITE},
    {STD_OUTPUT_HANDLE, "standard output", GENERIC_READ},
    {STD_ERROR_HANDLE, "standard error", GENERIC_READ},
};

}  // namespace

// Windows gives a handle of its own to whatever opens next, never a standard stream's: a program
// started without one (no console, no handle given) has none, and a use of none fails. The
// stream is still held on "NUL", the other way round from its use, so that what the program's
// children are given for it is that and never a handle of the program's own.
Status<> hold_closed_standard_descriptors() {
  for (const Standard& standard : kStandards) {
    const HANDLE now = ::GetStdHandle(standard.which);
    if (now != nullptr && now != INVALID_HANDLE_VALUE) continue;
    const HANDLE held = ::CreateFileW(L"NUL", standard.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE || !::SetStdHandle(standard.which, held)) {
      const SystemError error(static_cast<int>(::GetLastError()), std::system_category());
      if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
      return Error{std::string("cannot hold the closed ") + standard.words +
                   " on NUL: " + os_error_text(error)};
    }
  }
  return Unit{};
}

NativeHandle standard_input() {
  return handle_of_win(::GetStdHandle(STD_INPUT_HANDLE));
}

NativeHandle standard_output() {
  return handle_of_win(::GetStdHandle(STD_OUTPUT_HANDLE));
}

NativeHandle standard_error() {
  return handle_of_win(::GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace korvel::files
