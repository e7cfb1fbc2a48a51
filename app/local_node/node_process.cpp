#include "app/local_node/node_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/files/os_error.h"

extern char** environ;

namespace korvel::app {
namespace {

constexpr auto kKillLimit = std::chrono::seconds(10);

std::string end_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit code: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

NodeCommand local_node_command(const std::filesystem::path& dir) {
  return NodeCommand{
      dir / "bin" / "korveld", {"--config", (dir / "config" / "config.toml").string()}, dir};
}

bool withheld_from_node(std::string_view name) {
  return name == "INVOCATION_ID" || name.starts_with("KORVEL_") || name.starts_with("OLMET_") ||
         name.starts_with("OLMETD_");
}

Result<NodeProcess> NodeProcess::start(const NodeCommand& command) {
  std::vector<std::string> words{command.program.string()};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (!withheld_from_node(entry.substr(0, entry.find('=')))) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  posix_spawn_file_actions_addchdir_np(&setup.actions, command.folder.c_str());
  // Nothing of the application's own (its log, its sockets, its listeners) goes with the node.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // Its own process group, so a terminal's signals for the application do not reach it and
  // what it starts ends with it.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) {
    return make_error(
        fmt::format("Could not start {}: {}", command.program.string(), std::strerror(rc)));
  }
  return NodeProcess(pid);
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
