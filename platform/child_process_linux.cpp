// Child processes started as the local boundary starts them (no shell, the environment and
// descriptors as declared), their pipes read with poll() under one deadline.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "platform/child_process.h"

namespace korvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = files::UniqueFd;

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

using Reach = ChildProcess::Reach;

// A wait that failed is taken as an exit with code 0, as the program's own result stands.
void fill_status(ChildResult& result, const ChildExit& exit) {
  if (exit.wait_error) {
    result.exit_code = 0;
  } else if (exit.exit_code) {
    result.exit_code = *exit.exit_code;
  } else {
    result.signal = exit.signal;
  }
}

// Whether `fd` (none when negative) is readable now.
bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Ends the child early, with its process group when it has one of its own: it is asked to end,
// so that it can give back what it holds, then killed after kEndGrace if it has not, and reaped.
// The group is killed even once the child has ended, so that nothing it started outlives it; the
// child, not yet reaped, keeps its group's id from being reused meanwhile.
ChildExit end_early(ChildProcess& child, bool own_group) {
  const Reach reach = own_group ? Reach::with_its_group : Reach::child;
  child.ask_to_end(reach);
  if (!child.ends_within(kEndGrace) || own_group) (void)child.end_by_force(reach);
  return child.reap();
}

// Waits for the child to end, until the deadline or until `stop_fd` is readable; then ends it
// (marking the result as timed out or stopped). Gives how it ended.
ChildExit reap_by(ChildProcess& child, Clock::time_point deadline, ChildResult& result,
                  bool own_group, int stop_fd) {
  const int watch = files::fd_of(child.end_handle());
  while (true) {
    if (auto exit = child.reap_if_ended()) return *exit;
    if (readable(stop_fd)) {
      result.stopped = true;
      return end_early(child, own_group);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      return end_early(child, own_group);
    }
    std::array<pollfd, 2> fds{pollfd{watch, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = watch >= 0 ? static_cast<int>(left.count())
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
    fill_status(result, reap_by(*started, deadline, result, false, stop_fd));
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
  ChildProcess& node = *started;
  out_write.close();
  err_write.close();

  ChildResult result;
  const int watch = files::fd_of(node.end_handle());
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<pollfd, 4> fds{pollfd{fd_of(out_read), POLLIN, 0}, pollfd{fd_of(err_read), POLLIN, 0},
                            pollfd{watch, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
  std::optional<ChildExit> exit;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if ((exit = node.reap_if_ended())) break;
    if (readable(stop_fd)) {
      result.stopped = true;
      fill_status(result, end_early(node, true));
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      fill_status(result, end_early(node, true));
      return result;
    }
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = watch >= 0 ? static_cast<int>(left.count())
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
  fill_status(result, exit ? *exit : reap_by(node, deadline, result, true, stop_fd));
  return result;
}

Result<ChildProcess> start_detached(const local_boundary::Program& program,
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
  return std::move(*started);
}

local_boundary::ChildEnvironment node_environment() {
  return {.product = local_boundary::ProductVariables::withheld,
          .secrets_received = {},
          .also_withheld = {"INVOCATION_ID"}};
}

}  // namespace korvel::platform
