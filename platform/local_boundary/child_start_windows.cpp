// Children started on Windows: CreateProcessW with the checked file's path, one command line
// quoted by the C runtime's rules, a UTF-16 environment block of what the declaration gives, and
// an attribute list that hands the child its three standard handles and no other. Each child is
// started suspended, put in a job object of its own (what reaches what it starts in turn) and
// then let run; a child tied to its starter's end is in a job that ends with its last handle.

#include <windows.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/command_line.h"
#include "platform/local_boundary/detail/in_place_end.h"
#include "platform/local_boundary/owned_child_windows.h"
#include "platform/local_boundary/program_windows.h"
#include "platform/local_boundary/start_from_file_windows.h"

namespace korvel::platform::local_boundary {
namespace {

StartFailure failure_of(ProgramFailure failure) {
  return StartFailure{failure.code, std::move(failure.refusal)};
}

StartFailure system_failure(DWORD code) {
  return StartFailure{files::system_error_of_code(code), {}};
}

StartFailure last_failure() {
  return system_failure(::GetLastError());
}

// This program's environment as "NAME=value" entries (the hidden "=C:=C:\x" ones included).
std::vector<std::string> this_environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(files::utf8_of(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// The entries as the block CreateProcessW takes: each followed by a NUL, and one more at its end.
Result<std::wstring, StartFailure> environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    auto wide = files::wide_of(entry);
    if (!wide) return system_failure(ERROR_NO_UNICODE_TRANSLATION);
    block += *wide;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A copy of `handle` the child inherits; this program's own stays as it is.
Result<files::UniqueFd, StartFailure> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_failure();
  }
  return files::own_win_handle(copy);
}

Result<files::UniqueFd, StartFailure> stream_handle(const ChildStream& stream, DWORD standard) {
  switch (stream.kind) {
    case ChildStream::Kind::inherited: {
      const HANDLE own = ::GetStdHandle(standard);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return files::UniqueFd();
      return inheritable_copy(own);
    }
    case ChildStream::Kind::descriptor:
      return inheritable_copy(files::win_handle_of(stream.handle));
    case ChildStream::Kind::null:
      break;
  }
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return last_failure();
  return files::own_win_handle(null);
}

// The attribute list that names the handles a child inherits, and nothing else.
class HandleList {
 public:
  static Result<std::unique_ptr<HandleList>, StartFailure> of(std::vector<HANDLE> handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto list = std::unique_ptr<HandleList>(new HandleList(size, std::move(handles)));
    if (!::InitializeProcThreadAttributeList(list->attributes(), 1, 0, &size)) {
      return last_failure();
    }
    list->initialized_ = true;
    if (!list->handles_.empty() &&
        !::UpdateProcThreadAttribute(list->attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     list->handles_.data(), list->handles_.size() * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return last_failure();
    }
    return list;
  }
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(attributes());
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  HandleList(SIZE_T size, std::vector<HANDLE> handles)
      : storage_(size), handles_(std::move(handles)) {}
  std::vector<unsigned char> storage_;
  std::vector<HANDLE> handles_;
  bool initialized_ = false;
};

// The job a child is started in: one that ends what it holds once its last handle is closed, for
// a child tied to its starter; else one that only reaches them.
Result<files::UniqueFd, StartFailure> job_for(ChildEnd end) {
  files::UniqueFd job = files::own_win_handle(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return last_failure();
  if (end == ChildEnd::with_the_starting_thread) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(files::win_handle_of(job), JobObjectExtendedLimitInformation,
                                   &limits, sizeof limits)) {
      return last_failure();
    }
  }
  return job;
}

bool has_console() {
  return ::GetConsoleCP() != 0;
}

}  // namespace

Result<ChildProcess, StartFailure> start_child(const ChildDeclaration& child) {
  auto file = open_program(child.program);
  if (!file) return failure_of(std::move(file.error()));
  auto line = command_line_of(child.program.name(), child.arguments);
  if (!line) return StartFailure{{}, line.error().full_text()};
  auto wide_line = files::wide_of(*line);
  if (!wide_line) return system_failure(ERROR_NO_UNICODE_TRANSLATION);
  auto block = environment_block(child_environment(child.environment, this_environment()));
  if (!block) return std::move(block.error());

  constexpr DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  std::vector<files::UniqueFd> streams;
  std::vector<HANDLE> given;
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[3] = {&start.StartupInfo.hStdInput, &start.StartupInfo.hStdOutput,
                      &start.StartupInfo.hStdError};
  for (std::size_t i = 0; i < 3; ++i) {
    auto handle = stream_handle(child.streams[i], kStandard[i]);
    if (!handle) return std::move(handle.error());
    *slots[i] = files::win_handle_of(*handle);
    if (handle->valid()) given.push_back(files::win_handle_of(*handle));
    streams.push_back(std::move(*handle));
  }
  auto list = HandleList::of(given);
  if (!list) return std::move(list.error());
  start.lpAttributeList = (*list)->attributes();
  auto job = job_for(child.end);
  if (!job) return std::move(job.error());

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  switch (child.group) {
    case ChildGroup::this_group:
      break;
    case ChildGroup::own_group:
      // A group of its own on this program's console, or a hidden console of its own.
      flags |= CREATE_NEW_PROCESS_GROUP | (has_console() ? 0 : CREATE_NO_WINDOW);
      break;
    case ChildGroup::own_session:
      flags |= CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB;
      break;
    case ChildGroup::own_hidden_session:
      flags |= CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
      break;
  }
  const bool outlives_this_program =
      child.group == ChildGroup::own_session || child.group == ChildGroup::own_hidden_session;
  std::optional<std::wstring> folder;
  if (child.folder) folder = child.folder->wstring();
  if (auto replaced = replaced_since_its_check(child.program, *file)) return std::move(*replaced);
  PROCESS_INFORMATION started{};
  BOOL made = ::CreateProcessW(file->path().c_str(), wide_line->data(), nullptr, nullptr, TRUE,
                               flags, block->data(), folder ? folder->c_str() : nullptr,
                               &start.StartupInfo, &started);
  if (!made && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 &&
      ::GetLastError() == ERROR_ACCESS_DENIED) {
    // This program's own job lets nothing break away: the child stays in it.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    made = ::CreateProcessW(file->path().c_str(), wide_line->data(), nullptr, nullptr, TRUE, flags,
                            block->data(), folder ? folder->c_str() : nullptr, &start.StartupInfo,
                            &started);
  }
  if (!made) return last_failure();
  files::UniqueFd process = files::own_win_handle(started.hProcess);
  files::UniqueFd thread = files::own_win_handle(started.hThread);
  // A detached child is in no job of ours: it keeps running after this program ends.
  if (outlives_this_program) {
    job->close();
  } else if (!::AssignProcessToJobObject(files::win_handle_of(*job), started.hProcess)) {
    const StartFailure failed = last_failure();
    ::TerminateProcess(started.hProcess, kEndedByForceCode);
    return failed;
  }
  ::ResumeThread(started.hThread);
  return ChildProcessBody::of_started(started.dwProcessId, std::move(process), std::move(*job));
}

namespace detail {

void leave_terminal_signals_to_the_child() {
  // Ctrl+C is the child's; Ctrl+Break, which no process can ignore so, still reaches both.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
}

void end_as_the_child_ended(const ChildExit& exit) {
  if (exit.wait_error) std::_Exit(1);
  // Its code whole: a code above INT_MAX (an NTSTATUS, 0xC0000005) keeps its bits.
  std::_Exit(exit.exit_code.value_or(1));
}

}  // namespace detail

}  // namespace korvel::platform::local_boundary
