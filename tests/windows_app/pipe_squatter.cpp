// pipe_squatter.exe CHANNEL: another program of this account that makes, first, the pipe the
// desktop program's hand-over names for the channel's file name CHANNEL ("korvel-app.sock", the
// earlier releases' one) in this logon session, says "holding" on its standard output, and keeps
// it, listening, until its standard input ends. It reads nothing: what a start finds there is a
// pipe whose server is not the desktop program.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>

#include "tests/support/windows_account_sid.h"

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "pipe_squatter: %s (error %lu)\n", why, ::GetLastError());
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return refuse("usage: pipe_squatter.exe CHANNEL");
  const std::wstring sid = korvel::testing::account_sid();
  DWORD session = 0;
  if (sid.empty() || !::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return refuse("this account's SID or logon session cannot be read");
  }
  const std::wstring name =
      L"\\\\.\\pipe\\korvel." + sid + L"." + std::to_wstring(session) + L"." + argv[1];
  HANDLE pipe = ::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
      nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return refuse("the pipe cannot be made");
  // Listening, as a server does: a start's connect is taken, and nothing more is done with it.
  OVERLAPPED listening{};
  listening.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (listening.hEvent == nullptr) return refuse("the pipe's event cannot be made");
  if (!::ConnectNamedPipe(pipe, &listening) && ::GetLastError() != ERROR_IO_PENDING &&
      ::GetLastError() != ERROR_PIPE_CONNECTED) {
    return refuse("the pipe cannot listen");
  }
  // Written whole, with no line end of the C runtime's text mode.
  DWORD wrote = 0;
  if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "holding\n", 8, &wrote, nullptr) ||
      wrote != 8) {
    return refuse("the pipe's holding cannot be told");
  }
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got != 0) {
  }
  (void)::CancelIoEx(pipe, &listening);
  DWORD ignored = 0;
  (void)::GetOverlappedResult(pipe, &listening, &ignored, TRUE);
  ::CloseHandle(listening.hEvent);
  ::CloseHandle(pipe);
  return 0;
}
