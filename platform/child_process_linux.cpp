// Child processes started as the local boundary starts them (no shell, the environment and
// descriptors as declared), their pipes read with poll() under one deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "platform/child_process.h"

namespace korvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = files::UniqueFd;

pid_t pid_of(files::ProcessId process) {
  return static_cast<pid_t>(process.number());
}

Error spawn_error(const local_boundary::Program& program, int code) {
  return Error{"running " + program.name(),
               local_boundary::StartFailure{files::system_error_of_number(code), {}}.reason()};
}

Error spawn_error(const local_boundary::Program& program,
                  const local_boundary::StartFailure& failure) {
  return Error{"running " + program.name(), failure.reason()};
}

local_boundary::ChildDeclaration declared(const local_boundary::Program& program,
                                          const std::vector<std::string>& arguments,
                                          const local_boundary::ChildEnvironment& environment,
                                          local_boundary::ChildGroup group) {
  using local_boundary::ChildStream;
  return {program,
          arguments,
          environment,
          {ChildStream::inherited(), ChildStream::inherited(), ChildStream::inherited()},
          std::nullopt,
          group,
          local_boundary::ChildEnd::on_its_own};
}

void fill_status(ChildResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// A descriptor that becomes readable when the child ends; none where the kernel has no pidfd.
Fd exit_watch(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return files::own_fd(fd < 0 ? -1 : static_cast<int>(fd));
}

// The child's wait status once it has ended, none while it runs.
std::optional<int> ended(pid_t pid) {
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid) return status;
  if (done < 0) return 0;
  return std::nullopt;
}

// Whether `fd` (none when negative) is readable now.
bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Whether the child has ended (it stays to be reaped), waiting at most `limit` for it.
bool ends_within(pid_t pid, int exit_fd, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == pid) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    // Without a pidfd the child's end is looked for every few milliseconds.
    pollfd exit{exit_fd, POLLIN, 0};
    ::poll(&exit, exit_fd >= 0 ? 1 : 0,
           exit_fd >= 0 ? static_cast<int>(left.count())
                        : static_cast<int>(std::min<long>(left.count(), 10)));
  }
}

// Ends the child early, with its process group when it has one of its own: it is asked to end
// (SIGTERM), so that it can give back what it holds, then killed after kEndGrace if it has not,
// and reaped. The group is killed even once the child has ended, so that nothing it started
// outlives it; the child, not yet reaped, keeps its group's id from being reused meanwhile.
int end_early(pid_t pid, bool own_group) {
  const auto signal = [pid, own_group](int number) {
    if (own_group) ::kill(-pid, number);
    ::kill(pid, number);
  };
  const Fd watch = exit_watch(pid);
  signal(SIGTERM);
  if (!ends_within(pid, fd_of(watch), kEndGrace) || own_group) signal(SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits for the child to end, until the deadline or until `stop_fd` is readable; then ends it
// (marking the result as timed out or stopped). Gives the wait status.
int reap_by(pid_t pid, Clock::time_point deadline, ChildResult& result, bool own_group,
            int stop_fd) {
  Fd watch = exit_watch(pid);
  while (true) {
    if (auto status = ended(pid)) return *status;
    if (readable(stop_fd)) {
      result.stopped = true;
      return end_early(pid, own_group);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      return end_early(pid, own_group);
    }
    std::array<pollfd, 2> fds{pollfd{fd_of(watch), POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = fd_of(watch) >= 0 ? static_cast<int>(left.count())
                                          : static_cast<int>(std::min<long>(left.count(), 10));
    ::poll(fds.data(), fds.size(), wait_ms);
  }
}

// Appends what `fd` holds to `sink`, up to the bound; false once the pipe has closed.
bool read_into(int fd, std::string& sink, std::size_t max_bytes) {
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  const std::size_t room = max_bytes - std::min(max_bytes, sink.size());
  sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  return true;
}

// What is already in the pipe, without waiting for more: a program the child left running may
// hold the pipe's other end for as long as it likes.
void drain(int fd, std::string& sink, std::size_t max_bytes) {
  for (int reads = 0; reads < 256; ++reads) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    if (!read_into(fd, sink, max_bytes)) return;
  }
}

// Whether a program may start now: its stop descriptor not readable, its caller still willing.
bool may_start_now(const RunOptions& options, const std::function<bool()>& may_start) {
  if (readable(fd_of(options.stop))) return false;
  return !may_start || may_start();
}

Result<ChildResult> stopped_before_start() {
  ChildResult result;
  result.stopped = true;
  return result;
}

}  // namespace

std::string ChildResult::status_text() const {
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  return "signal: " + std::to_string(signal);
}

Result<ChildResult> run_program(const local_boundary::Program& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& options, const std::function<bool()>& may_start) {
  using local_boundary::ChildStream;
  const auto deadline = Clock::now() + options.deadline;
  const int stop_fd = fd_of(options.stop);
  if (options.inherit_stdio) {
    // It stays in this program's process group: it may read from the terminal.
    if (!may_start_now(options, may_start)) return stopped_before_start();
    auto started = local_boundary::start_child(
        declared(program, arguments, options.environment, local_boundary::ChildGroup::this_group));
    if (!started) return spawn_error(program, started.error());
    ChildResult result;
    fill_status(result, reap_by(pid_of(*started), deadline, result, false, stop_fd));
    return result;
  }

  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return spawn_error(program, errno);
  Fd out_read = files::own_fd(out_pipe[0]);
  Fd out_write = files::own_fd(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return spawn_error(program, errno);
  Fd err_read = files::own_fd(err_pipe[0]);
  Fd err_write = files::own_fd(err_pipe[1]);
  // The child's ends block, as a program expects of its output.
  ::fcntl(fd_of(out_write), F_SETFL, 0);
  ::fcntl(fd_of(err_write), F_SETFL, 0);
  // Its own process group, so that ending it ends what it started too.
  auto child =
      declared(program, arguments, options.environment, local_boundary::ChildGroup::own_group);
  child.streams = {ChildStream::null(), ChildStream::descriptor(out_write.get()),
                   ChildStream::descriptor(err_write.get())};
  if (!may_start_now(options, may_start)) return stopped_before_start();
  auto started = local_boundary::start_child(child);
  if (!started) return spawn_error(program, started.error());
  const pid_t pid = pid_of(*started);
  out_write.close();
  err_write.close();

  ChildResult result;
  Fd watch = exit_watch(pid);
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<pollfd, 4> fds{pollfd{fd_of(out_read), POLLIN, 0}, pollfd{fd_of(err_read), POLLIN, 0},
                            pollfd{fd_of(watch), POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
  std::optional<int> status;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if ((status = ended(pid))) break;
    if (readable(stop_fd)) {
      result.stopped = true;
      fill_status(result, end_early(pid, true));
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      fill_status(result, end_early(pid, true));
      return result;
    }
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = fd_of(watch) >= 0 ? static_cast<int>(left.count())
                                          : static_cast<int>(std::min<long>(left.count(), 20));
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_into(fds[i].fd, *sinks[i], options.max_output_bytes)) fds[i].fd = -1;
    }
  }
  // The child has ended, or closed its output: what is left in the pipes is taken as it stands.
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) drain(fds[i].fd, *sinks[i], options.max_output_bytes);
  }
  fill_status(result, status ? *status : reap_by(pid, deadline, result, true, stop_fd));
  return result;
}

Result<files::ProcessId> start_detached(const local_boundary::Program& program,
                                        const std::vector<std::string>& arguments,
                                        const files::OpenFile* log,
                                        const local_boundary::ChildEnvironment& environment) {
  using local_boundary::ChildStream;
  auto child = declared(program, arguments, environment, local_boundary::ChildGroup::own_session);
  // The checked descriptor itself: the child never opens the log again by its path.
  child.streams = {
      ChildStream::null(),
      log ? ChildStream::descriptor(files::NativeAccess::handle(*log)) : ChildStream::null(),
      ChildStream::descriptor(files::handle_of_fd(STDOUT_FILENO))};
  auto started = local_boundary::start_child(child);
  if (!started) return spawn_error(program, started.error());
  return *started;
}

std::optional<std::string> reap_if_ended(files::ProcessId child) {
  const pid_t pid = pid_of(child);
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return std::nullopt;
  if (done < 0) return std::string(std::strerror(errno));
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

void await_end_unreaped(files::ProcessId child) {
  const pid_t pid = pid_of(child);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

Status<> kill_group_and_reap(files::ProcessId child, std::chrono::milliseconds limit) {
  const pid_t pid = pid_of(child);
  // The child, not yet reaped, keeps its group's id from being reused meanwhile.
  if (pid > 1) ::kill(-pid, SIGKILL);
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
    return Error{fmt::format("kill {} failed: {}", pid, std::strerror(errno))};
  }
  const auto deadline = Clock::now() + limit;
  const Fd watch = exit_watch(pid);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return Unit{};
    if (done < 0 && errno != EINTR) {
      return Error{fmt::format("wait for {} failed: {}", pid, std::strerror(errno))};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Error{fmt::format("process {} did not end within {} s", pid,
                               std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
    }
    // Without a pidfd the child's end is looked for every few milliseconds.
    pollfd ended{fd_of(watch), POLLIN, 0};
    ::poll(&ended, watch.valid() ? 1 : 0,
           watch.valid() ? static_cast<int>(left.count())
                         : static_cast<int>(std::min<long>(left.count(), 20)));
  }
}

local_boundary::ChildEnvironment node_environment() {
  return {.product = local_boundary::ProductVariables::withheld,
          .secrets_received = {},
          .also_withheld = {"INVOCATION_ID"}};
}

}  // namespace korvel::platform
