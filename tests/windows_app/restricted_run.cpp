// restricted_run.exe PROGRAM [ARGUMENT...]: runs PROGRAM as this account with a token that has
// the Administrators group for deny only, as an administrator's terminal opened without "Run as
// administrator" has it: the same user, the group present, its rights not given. The program
// gets this one's standard streams; the exit code is the program's (124 when it ran past ten
// minutes and was ended), or 125 with the reason when the token cannot be made or the program
// cannot be started with it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int refused(const char* what) {
  std::fprintf(stderr, "restricted_run: %s failed (error %lu)\n", what, ::GetLastError());
  return 125;
}

// The C runtime's quoting of one word of a command line.
std::wstring quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: restricted_run.exe PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &own)) {
    return refused("OpenProcessToken");
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return refused("CreateWellKnownSid");
  }
  SID_AND_ATTRIBUTES deny_only{administrators, 0};
  HANDLE restricted = nullptr;
  if (!::CreateRestrictedToken(own, 0, 1, &deny_only, 0, nullptr, 0, nullptr, &restricted)) {
    return refused("CreateRestrictedToken");
  }
  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L' ';
    line += quoted(argv[i]);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessAsUserW(restricted, argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &start, &started)) {
    return refused("CreateProcessAsUserW");
  }
  ::CloseHandle(started.hThread);
  // As long as the test's own runs may take; then it is ended, and 124 says so.
  constexpr DWORD kMostMilliseconds = 600 * 1000;
  if (::WaitForSingleObject(started.hProcess, kMostMilliseconds) != WAIT_OBJECT_0) {
    ::TerminateProcess(started.hProcess, 124);
    ::WaitForSingleObject(started.hProcess, 10 * 1000);
  }
  DWORD code = 125;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  ::CloseHandle(restricted);
  ::CloseHandle(own);
  return static_cast<int>(code);
}
