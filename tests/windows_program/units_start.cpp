// Starts a Windows program with arguments and variables holding UTF-16 units that no UTF-8 can
// carry (a surrogate that pairs with none), which a Linux parent cannot hand over: Wine turns
// such bytes into U+FFFD on the way in. Every "<DXXX>" in an argument, or in the value of a
// "--set NAME=VALUE" before the program, stands for that one unit.
//
// Usage: units_start.exe [--set NAME=VALUE]... PROGRAM [ARGUMENT]...
// The program's standard streams are this one's; its status is this one's (125 when it cannot
// be started).

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "tests/support/quoted_wide_argument.h"

namespace {

constexpr int kCannotStart = 125;
constexpr DWORD kProgramMs = 300'000;

std::wstring with_units(std::wstring text) {
  for (std::size_t at = text.find(L"<D"); at != std::wstring::npos; at = text.find(L"<D", at + 1)) {
    if (at + 6 > text.size() || text[at + 5] != L'>') continue;
    const wchar_t unit =
        static_cast<wchar_t>(std::wcstoul(text.substr(at + 1, 4).c_str(), nullptr, 16));
    text.replace(at, 6, 1, unit);
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int at = 1;
  for (; at + 1 < argc && std::wcscmp(argv[at], L"--set") == 0; at += 2) {
    const std::wstring set = argv[at + 1];
    const std::size_t equals = set.find(L'=');
    if (equals == std::wstring::npos) return kCannotStart;
    ::SetEnvironmentVariableW(set.substr(0, equals).c_str(),
                              with_units(set.substr(equals + 1)).c_str());
  }
  if (at >= argc) return kCannotStart;
  std::wstring line;
  for (int i = at; i < argc; ++i)
    line += (i == at ? L"" : L" ") + korvel::tests::quoted_wide_argument(with_units(argv[i]));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const streams[] = {&start.hStdInput, &start.hStdOutput, &start.hStdError};
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *streams[i] = ::GetStdHandle(kinds[i]);
    ::SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(argv[at], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &started)) {
    return kCannotStart;
  }
  // The test's own bound is longer; past this the program is not coming back.
  if (::WaitForSingleObject(started.hProcess, kProgramMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(started.hProcess, kCannotStart);
  }
  DWORD status = kCannotStart;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
