// The processes of this machine as Windows lists them (a Toolhelp snapshot), each opened for what
// this account may read of it: its program file, its account (its token's user). Its arguments
// are another process's memory, not read for the list: a process's arguments are its program's
// name alone here. The command line is read for one process asked after
// (started_command_line), from the system where it answers, else from the process's own
// parameters.

#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>

#include "core/files/account.h"
#include "core/files/account_windows.h"
#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/command_line_words.h"
#include "platform/detail/process_calls.h"
#include "platform/processes.h"

namespace korvel::platform {
namespace {

std::optional<files::AccountId> account_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  const files::UniqueFd held = files::own_win_handle(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return std::nullopt;
  return files::owner_of_sid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

std::optional<std::string> executable_of(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      path.resize(size);
      return files::utf8_of(path);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    path.resize(path.size() * 2);
  }
  return std::nullopt;
}

files::UniqueFd open_process(DWORD pid, DWORD access) {
  return files::own_win_handle(::OpenProcess(access, FALSE, pid));
}

// The creation time of the process `process` is a handle of.
std::optional<std::uint64_t> creation_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

bool has_ended(DWORD pid) {
  const files::UniqueFd process = open_process(pid, SYNCHRONIZE);
  return !process.valid() ||
         ::WaitForSingleObject(files::win_handle_of(process), 0) != WAIT_TIMEOUT;
}

std::optional<DWORD> windows_pid(files::ProcessId pid) {
  if (!pid.valid() || pid.number() > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<DWORD>(pid.number());
}

// Asks the process's top-level windows to close; whether it had any.
bool close_windows_of(DWORD pid) {
  struct Asked {
    DWORD pid;
    bool any;
  } asked{pid, false};
  ::EnumWindows(
      [](HWND window, LPARAM given) -> BOOL {
        auto* asking = reinterpret_cast<Asked*>(given);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == asking->pid && ::IsWindowVisible(window)) {
          ::PostMessageW(window, WM_CLOSE, 0, 0);
          asking->any = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&asked));
  return asked.any;
}

// A console process is asked by a Ctrl+Break to its console, joined for the event alone.
void break_console_of(DWORD pid) {
  if (::GetConsoleCP() != 0) return;
  if (!::AttachConsole(pid)) return;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
  ::FreeConsole();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

using QueryProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

QueryProcess process_query() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<QueryProcess>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")));
}

// The command line as the system answers it (Windows 8.1 and later): ProcessCommandLineInformation.
std::optional<std::wstring> command_line_from_system(HANDLE process, QueryProcess query) {
  constexpr ULONG kCommandLineInformation = 60;
  ULONG size = 0;
  query(process, kCommandLineInformation, nullptr, 0, &size);
  if (size < sizeof(UNICODE_STRING) || size > 0x20000) return std::nullopt;
  std::vector<unsigned char> answer(size);
  if (query(process, kCommandLineInformation, answer.data(), size, &size) != 0) {
    return std::nullopt;
  }
  const auto* line = reinterpret_cast<const UNICODE_STRING*>(answer.data());
  if (line->Buffer == nullptr) return std::wstring();
  return std::wstring(line->Buffer, line->Length / sizeof(wchar_t));
}

// The command line from the process's own parameters, where the system does not answer it (Wine,
// earlier Windows): its environment block's CommandLine, read from its memory.
std::optional<std::wstring> command_line_from_parameters(HANDLE process, QueryProcess query) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG size = 0;
  if (query(process, 0 /* ProcessBasicInformation */, &basic, sizeof basic, &size) != 0 ||
      basic.PebBaseAddress == nullptr) {
    return std::nullopt;
  }
  PEB block{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  SIZE_T read = 0;
  if (!::ReadProcessMemory(process, basic.PebBaseAddress, &block, sizeof block, &read) ||
      block.ProcessParameters == nullptr ||
      !::ReadProcessMemory(process, block.ProcessParameters, &parameters, sizeof parameters,
                           &read)) {
    return std::nullopt;
  }
  const UNICODE_STRING& given = parameters.CommandLine;
  std::wstring line(given.Length / sizeof(wchar_t), L'\0');
  if (line.empty()) return line;
  if (given.Buffer == nullptr ||
      !::ReadProcessMemory(process, given.Buffer, line.data(), line.size() * sizeof(wchar_t),
                           &read) ||
      read != line.size() * sizeof(wchar_t)) {
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::optional<std::string> started_command_line(const ProcessEntry& found) {
  const auto number = windows_pid(found.pid);
  const QueryProcess query = process_query();
  if (!number || query == nullptr) return std::nullopt;
  const files::UniqueFd opened = open_process(
      *number, PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!opened.valid()) return std::nullopt;
  const HANDLE process = files::win_handle_of(opened);
  // The number may name another process since the list was read: its creation time tells.
  if (!found.start_time || creation_of(process) != found.start_time) return std::nullopt;
  auto line = command_line_from_system(process, query);
  if (!line) line = command_line_from_parameters(process, query);
  if (!line) return std::nullopt;
  return files::utf8_of(*line);
}

std::optional<std::vector<std::string>> started_command_words(const ProcessEntry& found) {
  const std::optional<std::string> line = started_command_line(found);
  if (!line) return std::nullopt;
  return command_line_words(*line);
}

std::vector<ProcessEntry> detail::read_process_table() {
  std::vector<ProcessEntry> found;
  const files::UniqueFd snapshot =
      files::own_win_handle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(files::win_handle_of(snapshot), &entry); more;
       more = ::Process32NextW(files::win_handle_of(snapshot), &entry)) {
    // The idle and the system processes have no program of their own.
    if (entry.th32ProcessID <= 4) continue;
    ProcessEntry process;
    process.pid = files::ProcessId(entry.th32ProcessID);
    process.name = files::utf8_of(entry.szExeFile);
    process.program = process.name;
    process.arguments = process.name;
    const files::UniqueFd opened =
        open_process(entry.th32ProcessID, PROCESS_QUERY_LIMITED_INFORMATION);
    if (opened.valid()) {
      process.executable = executable_of(files::win_handle_of(opened));
      process.real_account = account_of(files::win_handle_of(opened));
      process.start_time = creation_of(files::win_handle_of(opened));
    }
    found.push_back(std::move(process));
  }
  return found;
}

bool process_exists(files::ProcessId pid) {
  const auto number = windows_pid(pid);
  return number && !has_ended(*number);
}

std::optional<ProcessEntry> detail::read_process_entry(files::ProcessId pid) {
  for (ProcessEntry& entry : read_process_table()) {
    if (entry.pid == pid) return std::move(entry);
  }
  return std::nullopt;
}

ProcessHold ProcessHold::of(const ProcessEntry& found) {
  const auto number = windows_pid(found.pid);
  // The idle and the system processes are the system's own.
  if (!number || *number <= 4 || !found.start_time) {
    ProcessHold none(found.pid, State::refused);
    none.refusal_ = "not a process this program ends";
    return none;
  }
  files::UniqueFd opened =
      open_process(*number, SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
  if (!opened.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_PARAMETER) return ProcessHold(found.pid, State::gone);
    ProcessHold none(found.pid, State::refused);
    none.refusal_ = files::os_error_text(error);
    return none;
  }
  const HANDLE held = files::win_handle_of(opened);
  // An ended process keeps its number while a handle of it is open: it has gone all the same.
  // One created at another time, or running as another account, took the number since.
  if (::WaitForSingleObject(held, 0) != WAIT_TIMEOUT || creation_of(held) != found.start_time ||
      (found.real_account && account_of(held) != found.real_account)) {
    return ProcessHold(found.pid, State::gone);
  }
  ProcessHold process(found.pid, State::held);
  process.handle_ = std::move(opened);
  process.found_ = found;
  return process;
}

EndSent ProcessHold::end(EndRequest how) {
  if (state_ == State::gone) return EndSent::gone;
  if (state_ == State::refused) return EndSent::refused;
  const HANDLE held = files::win_handle_of(handle_);
  if (::WaitForSingleObject(held, 0) != WAIT_TIMEOUT) return EndSent::gone;
  // The handle keeps the number the process's own until it is closed: asked by its number, its
  // windows and its console are its own.
  const auto number = static_cast<DWORD>(pid_.number());
  if (how == EndRequest::ask) {
    if (!close_windows_of(number)) break_console_of(number);
    return EndSent::sent;
  }
  if (::TerminateProcess(held, 1)) return EndSent::sent;
  const DWORD error = ::GetLastError();
  // An end under way refuses the termination: it had ended already.
  if (::WaitForSingleObject(held, 0) != WAIT_TIMEOUT) return EndSent::gone;
  refusal_ = files::os_error_text(error);
  return EndSent::refused;
}

bool ProcessHold::ends_within(std::chrono::milliseconds limit) {
  if (state_ == State::gone) return true;
  if (state_ == State::refused) return false;
  const DWORD wait = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  return ::WaitForSingleObject(files::win_handle_of(handle_), wait) != WAIT_TIMEOUT;
}

// Another process's folder is in its memory, which is not read here.
std::optional<std::string> process_working_dir(files::ProcessId) {
  return std::nullopt;
}

}  // namespace korvel::platform
