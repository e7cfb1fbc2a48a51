// environment_launcher.exe NAME=VALUE... -- PROGRAM [ARGUMENT...]: runs PROGRAM with the variables
// set, its standard streams this one's, and ends with its status. Wine sets %APPDATA%,
// %LOCALAPPDATA% and %USERPROFILE% of every process it starts from Linux from the prefix's own
// registry, whatever the Linux environment says; a process started from a Windows one takes the
// environment its parent hands it. So a suite gives each run of a Windows program folders of the
// run's own through this launcher. The program is in a job that ends with the launcher: a suite
// that stops the launcher stops the program too.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/support/quoted_wide_argument.h"

namespace {

int refuse(const char* why) {
  std::fprintf(stderr, "environment_launcher: %s\n", why);
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int at = 1;
  for (; at < argc && std::wcscmp(argv[at], L"--") != 0; ++at) {
    const std::wstring setting = argv[at];
    const auto equals = setting.find(L'=');
    if (equals == std::wstring::npos || equals == 0) return refuse("a setting is not NAME=VALUE");
    const std::wstring name = setting.substr(0, equals), value = setting.substr(equals + 1);
    if (!::SetEnvironmentVariableW(name.c_str(), value.c_str())) {
      return refuse("a variable could not be set");
    }
  }
  if (at + 1 >= argc) return refuse("no program after --");
  std::wstring command;
  for (int i = at + 1; i < argc; ++i)
    command += (i > at + 1 ? L" " : L"") + korvel::tests::quoted_wide_argument(argv[i]);
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return refuse("no job to hold the program");
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[at + 1], command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &start, &process)) {
    return refuse("the program could not be started");
  }
  ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  // The suite bounds the run: it stops the launcher, and the job the program with it.
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(job);
  return static_cast<int>(status);
}
