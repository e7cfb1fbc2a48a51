#include "app/local_node/node_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/files/os_error.h"
#include "platform/child_process.h"

namespace korvel::app {
namespace {

constexpr auto kKillLimit = std::chrono::seconds(10);

std::string end_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

}  // namespace

NodeCommand local_node_command(const std::filesystem::path& dir) {
  return NodeCommand{
      dir / "bin" / "korveld", {"--config", (dir / "config" / "config.toml").string()}, dir};
}

Result<NodeProcess> NodeProcess::start(const NodeCommand& command) {
  using platform::local_boundary::ChildStream;
  // Its own process group, so a terminal's signals for the application do not reach it and
  // what it starts ends with it; nothing of the application's own (its log, its sockets, its
  // listeners) goes with it.
  auto started = platform::local_boundary::start_child({
      .program = platform::local_boundary::Program::own(command.program),
      .arguments = command.arguments,
      .environment = platform::node_environment(),
      .streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()},
      .folder = command.folder,
      .group = platform::local_boundary::ChildGroup::own_group,
  });
  if (!started) {
    const platform::local_boundary::StartFailure& failure = started.error();
    return make_error(
        fmt::format("Could not start {}: {}", command.program.string(),
                    failure.refusal.empty() ? std::strerror(failure.code) : failure.refusal));
  }
  return NodeProcess(*started);
}

std::optional<std::string> NodeProcess::poll_end() {
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  if (done < 0) return std::string(std::strerror(errno));
  return end_text(status);
}

Status<> NodeProcess::kill_and_wait() {
  if (pid_ > 1) ::kill(-pid_, SIGKILL);
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) {
    return make_error(fmt::format("kill {} failed: {}", pid_, std::strerror(errno)));
  }
  const auto deadline = std::chrono::steady_clock::now() + kKillLimit;
  // Readable once the process has ended; without it, its end is looked for every few ms.
  const files::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) return Unit{};
    if (done < 0)
      return make_error(fmt::format("wait for {} failed: {}", pid_, std::strerror(errno)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return make_error(fmt::format("process {} did not end within 10 s", pid_));
    }
    pollfd watch{ended.get(), POLLIN, 0};
    ::poll(&watch, 1, ended.valid() ? static_cast<int>(left.count()) : 20);
  }
}

}  // namespace korvel::app
