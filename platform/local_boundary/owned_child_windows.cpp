// A child held by its process handle: its waits and its end by force reach that process alone,
// and what it started in turn through the job object it was started in. A request to end is a
// Ctrl+Break to the process group it leads (its start gave it one of its own).

#include "platform/local_boundary/owned_child_windows.h"

#include <algorithm>
#include <array>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"

namespace korvel::platform::local_boundary {

struct ChildProcess::Held {
  files::ProcessId id;
  files::UniqueFd process;
  files::UniqueFd job;
  bool reaped = false;
};

namespace {

ChildExit failed_wait(DWORD code) {
  ChildExit exit;
  exit.wait_error = files::system_error_of_code(code);
  return exit;
}

// How the process ended, once it has.
ChildExit exit_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return failed_wait(::GetLastError());
  ChildExit exit;
  exit.exit_code = static_cast<int>(code);
  return exit;
}

DWORD wait_ms(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
}

bool ended(HANDLE process, std::chrono::milliseconds limit) {
  return ::WaitForSingleObject(process, wait_ms(limit)) != WAIT_TIMEOUT;
}

}  // namespace

ChildProcess ChildProcessBody::of_started(DWORD pid, files::UniqueFd process, files::UniqueFd job) {
  return ChildProcess(std::make_unique<ChildProcess::Held>(ChildProcess::Held{
      files::ProcessId(static_cast<std::int64_t>(pid)), std::move(process), std::move(job)}));
}

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

bool ChildProcess::valid() const {
  return held_ != nullptr && held_->id.valid() && held_->process.valid();
}

files::ProcessId ChildProcess::id() const {
  return held_ ? held_->id : files::ProcessId();
}

bool ChildProcess::reaped() const {
  return held_ && held_->reaped;
}

files::NativeHandle ChildProcess::end_handle() const {
  return held_ ? held_->process.get() : files::NativeHandle();
}

std::optional<ChildExit> ChildProcess::reap_if_ended() {
  if (!valid() || held_->reaped) return failed_wait(ERROR_INVALID_HANDLE);
  const HANDLE process = files::win_handle_of(held_->process);
  if (!ended(process, std::chrono::milliseconds(0))) return std::nullopt;
  held_->reaped = true;
  return exit_of(process);
}

void ChildProcess::await_end_unreaped() const {
  if (!valid()) return;
  ::WaitForSingleObject(files::win_handle_of(held_->process), INFINITE);
}

bool ChildProcess::ends_within(std::chrono::milliseconds limit) const {
  if (!valid() || held_->reaped) return true;
  return ended(files::win_handle_of(held_->process), limit);
}

ChildProcess::EndWait ChildProcess::wait_end(std::chrono::milliseconds limit,
                                             files::StopToken stop) const {
  if (!valid() || held_->reaped) return EndWait::ended;
  const HANDLE process = files::win_handle_of(held_->process);
  if (!stop.can_stop()) return ended(process, limit) ? EndWait::ended : EndWait::running;
  // The lowest index of those signalled is given: the child's end before the stop.
  const std::array<HANDLE, 2> watched{process, files::win_handle_of(stop.handle())};
  const DWORD seen = ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(),
                                              FALSE, wait_ms(limit));
  if (seen == WAIT_OBJECT_0) return EndWait::ended;
  if (seen == WAIT_OBJECT_0 + 1) return EndWait::stopped;
  // A failed wait: the child's own state is what is left to tell.
  if (seen != WAIT_TIMEOUT && ended(process, std::chrono::milliseconds(0))) return EndWait::ended;
  return EndWait::running;
}

ChildExit ChildProcess::reap() {
  if (!valid() || held_->reaped) return failed_wait(ERROR_INVALID_HANDLE);
  const HANDLE process = files::win_handle_of(held_->process);
  ::WaitForSingleObject(process, INFINITE);
  held_->reaped = true;
  return exit_of(process);
}

void ChildProcess::ask_to_end(Reach) const {
  if (!valid() || held_->reaped) return;
  // The child leads a process group of its own on this program's console (or a hidden one of
  // its own): the group is reached by its number, the child's and what it started in it alike.
  const DWORD group = static_cast<DWORD>(held_->id.number());
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) || ::GetConsoleCP() != 0) return;
  // Without a console of this program's, the child's hidden one is joined for the event alone,
  // this program taking no event of it meanwhile.
  if (!::AttachConsole(group)) return;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group);
  ::FreeConsole();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

files::SystemError ChildProcess::end_by_force(Reach reach) const {
  if (!valid() || held_->reaped) return {};
  const HANDLE process = files::win_handle_of(held_->process);
  if (reach == Reach::with_its_group && held_->job.valid()) {
    ::TerminateJobObject(files::win_handle_of(held_->job), kEndedByForceCode);
  }
  if (ended(process, std::chrono::milliseconds(0))) return {};
  if (::TerminateProcess(process, kEndedByForceCode)) return {};
  const files::SystemError failed = files::last_system_error();
  // An end under way refuses the termination: it had ended already.
  if (ended(process, std::chrono::milliseconds(0))) return {};
  return failed;
}

bool ChildProcess::reaped_elsewhere(const files::SystemError&) {
  return false;
}

}  // namespace korvel::platform::local_boundary
