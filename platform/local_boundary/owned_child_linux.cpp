// A child held by its pidfd (Linux 5.3 and later): its waits, its signals and the watch of its
// end reach that process alone. Where the kernel has no pidfd the child is held by its number,
// which names it for as long as it is not reaped.

#include "platform/local_boundary/owned_child_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::platform::local_boundary {

// The child's number and its pidfd (none where the kernel gave none); its process group, when it
// leads one, is named by the same number.
struct ChildProcess::Held {
  files::ProcessId id;
  files::UniqueFd pidfd;
  bool reaped = false;
};

namespace {

using Clock = std::chrono::steady_clock;

pid_t pid_of(files::ProcessId id) {
  return static_cast<pid_t>(id.number());
}

// waitid() of the child: by its pidfd, else (no pidfd, or a kernel that opens one but cannot
// wait by it) by its number. 0, or the system's error number; `info.si_pid` is 0 for a child
// still running under WNOHANG.
int wait_child(pid_t pid, int pidfd, siginfo_t& info, int options) {
  info = siginfo_t{};
  if (pidfd >= 0) {
    int done = 0;
    do {
      done = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options);
    } while (done != 0 && errno == EINTR);
    if (done == 0) return 0;
    if (errno != EINVAL) return errno;
    info = siginfo_t{};
  }
  int done = 0;
  do {
    done = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? 0 : errno;
}

ChildExit failed_wait(int error) {
  ChildExit exit;
  exit.wait_error = files::system_error_of_number(error);
  return exit;
}

ChildExit exit_of(const siginfo_t& info) {
  ChildExit exit;
  if (info.si_code == CLD_EXITED) {
    exit.exit_code = info.si_status;
  } else {
    exit.signal = info.si_status;
  }
  return exit;
}

// Sends `signal` to the child, by its pidfd where it has one: 0, or the system's error number.
int signal_child(pid_t pid, int pidfd, int signal) {
  if (pidfd >= 0) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return 0;
    if (errno != ENOSYS) return errno;
  }
  return ::kill(pid, signal) == 0 ? 0 : errno;
}

}  // namespace

ChildProcess ChildProcessBody::of_started(pid_t pid) {
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  return ChildProcess(std::make_unique<ChildProcess::Held>(ChildProcess::Held{
      files::ProcessId(pid), files::own_fd(pidfd < 0 ? -1 : static_cast<int>(pidfd))}));
}

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

bool ChildProcess::valid() const {
  return held_ != nullptr && held_->id.valid();
}

files::ProcessId ChildProcess::id() const {
  return held_ ? held_->id : files::ProcessId();
}

bool ChildProcess::reaped() const {
  return held_ && held_->reaped;
}

files::NativeHandle ChildProcess::end_handle() const {
  return held_ ? held_->pidfd.get() : files::NativeHandle();
}

std::optional<ChildExit> ChildProcess::reap_if_ended() {
  if (!valid() || held_->reaped) return failed_wait(ECHILD);
  siginfo_t info{};
  if (const int failed =
          wait_child(pid_of(held_->id), fd_of(held_->pidfd), info, WEXITED | WNOHANG)) {
    held_->reaped = true;
    return failed_wait(failed);
  }
  if (info.si_pid == 0) return std::nullopt;
  held_->reaped = true;
  return exit_of(info);
}

void ChildProcess::await_end_unreaped() const {
  if (!valid()) return;
  siginfo_t info{};
  (void)wait_child(pid_of(held_->id), fd_of(held_->pidfd), info, WEXITED | WNOWAIT);
}

bool ChildProcess::ends_within(std::chrono::milliseconds limit) const {
  if (!valid() || held_->reaped) return true;
  const auto until = Clock::now() + limit;
  const int pidfd = fd_of(held_->pidfd);
  for (;;) {
    siginfo_t info{};
    // Nothing left to wait for, or it has ended.
    if (wait_child(pid_of(held_->id), pidfd, info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (info.si_pid != 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    // Without a pidfd the child's end is looked for every few milliseconds.
    pollfd ended{pidfd, POLLIN, 0};
    ::poll(&ended, pidfd >= 0 ? 1 : 0,
           pidfd >= 0 ? static_cast<int>(left.count())
                      : static_cast<int>(std::min<long>(left.count(), 10)));
  }
}

ChildProcess::EndWait ChildProcess::wait_end(std::chrono::milliseconds limit,
                                             files::StopToken stop) const {
  if (!valid() || held_->reaped) return EndWait::ended;
  const auto until = Clock::now() + limit;
  const int pidfd = fd_of(held_->pidfd);
  const int stop_fd = fd_of(stop);
  for (;;) {
    siginfo_t info{};
    // Nothing left to wait for, or it has ended.
    if (wait_child(pid_of(held_->id), pidfd, info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return EndWait::ended;
    }
    if (info.si_pid != 0) return EndWait::ended;
    pollfd stopped{stop_fd, POLLIN, 0};
    if (stop_fd >= 0 && ::poll(&stopped, 1, 0) == 1 &&
        (stopped.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      return EndWait::stopped;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return EndWait::running;
    // Without a pidfd the child's end is looked for every few milliseconds.
    std::array<pollfd, 2> watched{pollfd{pidfd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    ::poll(watched.data(), watched.size(),
           pidfd >= 0 ? static_cast<int>(left.count())
                      : static_cast<int>(std::min<long>(left.count(), 10)));
  }
}

ChildExit ChildProcess::reap() {
  if (!valid() || held_->reaped) return failed_wait(ECHILD);
  siginfo_t info{};
  const int failed = wait_child(pid_of(held_->id), fd_of(held_->pidfd), info, WEXITED);
  held_->reaped = true;
  if (failed != 0) return failed_wait(failed);
  return exit_of(info);
}

void ChildProcess::ask_to_end(Reach reach) const {
  if (!valid() || held_->reaped) return;
  if (reach == Reach::with_its_group) ::kill(-pid_of(held_->id), SIGTERM);
  (void)signal_child(pid_of(held_->id), fd_of(held_->pidfd), SIGTERM);
}

files::SystemError ChildProcess::end_by_force(Reach reach) const {
  if (!valid() || held_->reaped) return {};
  const pid_t pid = pid_of(held_->id);
  if (reach == Reach::with_its_group && pid > 1) ::kill(-pid, SIGKILL);
  const int failed = signal_child(pid, fd_of(held_->pidfd), SIGKILL);
  if (failed == 0 || failed == ESRCH) return {};
  return files::system_error_of_number(failed);
}

bool ChildProcess::reaped_elsewhere(const files::SystemError& wait_error) {
  return wait_error == files::system_error_of_number(ECHILD);
}

}  // namespace korvel::platform::local_boundary
