// Runs a program on this one's console and says what the console's modes were before it started,
// while it ran and after it ended: the modes of the input, output and error handles and the input
// and output code pages, so that a test can tell what the program changed and whether it gave it
// back. It can send the program's process group a Ctrl+Break, as a user at the console would.
//
// Usage: console_modes.exe REPORT [--set-output-cp CP] [--sample-when FILE] [--break-after MS]
//                          PROGRAM [ARGUMENT]...
// REPORT gets the lines "before {modes}", "started", "during {modes}" once FILE is there (the
// test makes it when the program is where it wants it seen), then "after {modes}" and
// "status {N}"; each {modes} "in=X out=X err=X incp=N outcp=N" (X the mode in hex, "-" where the
// handle is no console). With --set-output-cp the console's output code page is that one before
// the program starts (a console a user left in a code page of their own). Exits 0 once the report
// is written; 125 when the program cannot be started or its end did not come within five
// minutes.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/support/quoted_wide_argument.h"

namespace {

constexpr int kCannotRun = 125;
constexpr DWORD kProgramMs = 300'000;

std::string mode_of(DWORD which) {
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(which), &mode)) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(mode));
  return text;
}

std::string modes() {
  return "in=" + mode_of(STD_INPUT_HANDLE) + " out=" + mode_of(STD_OUTPUT_HANDLE) +
         " err=" + mode_of(STD_ERROR_HANDLE) + " incp=" + std::to_string(::GetConsoleCP()) +
         " outcp=" + std::to_string(::GetConsoleOutputCP());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return kCannotRun;
  FILE* report = _wfopen(argv[1], L"w");
  if (report == nullptr) return kCannotRun;
  int at = 2;
  DWORD break_after = INFINITE;
  const wchar_t* sample_when = nullptr;
  for (; at + 1 < argc; at += 2) {
    if (std::wcscmp(argv[at], L"--sample-when") == 0) {
      sample_when = argv[at + 1];
    } else if (std::wcscmp(argv[at], L"--break-after") == 0) {
      break_after = static_cast<DWORD>(std::wcstoul(argv[at + 1], nullptr, 10));
    } else if (std::wcscmp(argv[at], L"--set-output-cp") == 0) {
      (void)::SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[at + 1], nullptr, 10)));
    } else {
      break;
    }
  }
  if (at >= argc) return kCannotRun;
  std::fprintf(report, "before %s\n", modes().c_str());
  std::fflush(report);
  std::wstring line;
  for (int i = at; i < argc; ++i)
    line += (line.empty() ? L"" : L" ") + korvel::tests::quoted_wide_argument(argv[i]);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION started{};
  // With a Ctrl+Break to send, a process group of its own, which it can be sent to alone (a new
  // group ignores Ctrl+C); else the console's group, which a Ctrl+C typed at it reaches.
  const DWORD group = break_after == INFINITE ? 0 : CREATE_NEW_PROCESS_GROUP;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, group, nullptr, nullptr,
                        &start, &started)) {
    return kCannotRun;
  }
  ::CloseHandle(started.hThread);
  // This one outlives the console's events, to say what they left.
  (void)::SetConsoleCtrlHandler(nullptr, TRUE);
  std::fprintf(report, "started\n");
  std::fflush(report);
  const ULONGLONG began = ::GetTickCount64();
  bool broke = false;
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT && ::GetTickCount64() - began < kProgramMs) {
    waited = ::WaitForSingleObject(started.hProcess, 50);
    if (waited != WAIT_TIMEOUT) break;
    if (sample_when != nullptr && ::GetFileAttributesW(sample_when) != INVALID_FILE_ATTRIBUTES) {
      sample_when = nullptr;
      std::fprintf(report, "during %s\n", modes().c_str());
      std::fflush(report);
    }
    if (!broke && break_after != INFINITE && ::GetTickCount64() - began >= break_after) {
      broke = true;
      (void)::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId);
    }
  }
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(started.hProcess, kCannotRun);
    return kCannotRun;
  }
  DWORD status = 0;
  ::GetExitCodeProcess(started.hProcess, &status);
  ::CloseHandle(started.hProcess);
  std::fprintf(report, "after %s\nstatus %lu\n", modes().c_str(),
               static_cast<unsigned long>(status));
  std::fclose(report);
  return 0;
}
