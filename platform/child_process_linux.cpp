// Child processes through posix_spawn: no shell, pipes read with poll() under one deadline.
// A child gets standard input, output and error and nothing else of this program's: every
// descriptor above standard error is closed in it, whatever flags it was opened with.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/files/os_error.h"
#include "platform/child_process.h"
#include "platform/user_folders.h"

extern char** environ;

namespace korvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Set once by the command line before its command starts (stop_every_run_at), read by each run.
int g_stop_every_run = -1;

using Fd = files::UniqueFd;

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  // The last action: everything above standard error is closed in the child.
  posix_spawn_file_actions_t* closing_the_rest() {
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return &actions_;
  }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments,
                           std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program);
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

Error spawn_error(const std::string& program, int code) {
  return Error{"running " + program,
               std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

void fill_status(ChildResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Ends the child and whatever it started in its process group, then reaps the child.
int kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A descriptor that becomes readable when the child ends; none where the kernel has no pidfd.
Fd exit_watch(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return Fd(fd < 0 ? -1 : static_cast<int>(fd));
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

// Ends the child early (with its process group when it has one of its own) and reaps it.
int end_early(pid_t pid, bool own_group) {
  if (own_group) return kill_group_and_reap(pid);
  ::kill(pid, SIGKILL);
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
    std::array<pollfd, 2> fds{pollfd{watch.get(), POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = watch.get() >= 0 ? static_cast<int>(left.count())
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

}  // namespace

void stop_every_run_at(int fd) {
  g_stop_every_run = fd;
}

std::string ChildResult::status_text() const {
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  return "signal: " + std::to_string(signal);
}

Result<ChildResult> run_program(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& given) {
  RunOptions options = given;
  if (options.stop_fd < 0) options.stop_fd = g_stop_every_run;
  std::vector<std::string> storage;
  std::vector<char*> argv = argv_of(program, arguments, storage);
  SpawnActions actions;
  SpawnAttributes attributes;
  const auto deadline = Clock::now() + options.deadline;
  if (options.inherit_stdio) {
    // It stays in this program's process group: it may read from the terminal.
    pid_t pid = 0;
    int code = ::posix_spawnp(&pid, program.c_str(), actions.closing_the_rest(), attributes.get(),
                              argv.data(), environ);
    if (code != 0) return spawn_error(program, code);
    ChildResult result;
    fill_status(result, reap_by(pid, deadline, result, false, options.stop_fd));
    return result;
  }

  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return spawn_error(program, errno);
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return spawn_error(program, errno);
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  // The child's ends block, as a program expects of its output.
  ::fcntl(out_write.get(), F_SETFL, 0);
  ::fcntl(err_write.get(), F_SETFL, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
  // Its own process group, so that ending it ends what it started too.
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, program.c_str(), actions.closing_the_rest(), attributes.get(),
                            argv.data(), environ);
  if (code != 0) return spawn_error(program, code);
  out_write.close();
  err_write.close();

  ChildResult result;
  Fd watch = exit_watch(pid);
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<pollfd, 4> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0},
                            pollfd{watch.get(), POLLIN, 0}, pollfd{options.stop_fd, POLLIN, 0}};
  std::optional<int> status;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if ((status = ended(pid))) break;
    if (readable(options.stop_fd)) {
      result.stopped = true;
      fill_status(result, kill_group_and_reap(pid));
      return result;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      fill_status(result, kill_group_and_reap(pid));
      return result;
    }
    // Without a pidfd the child's end is looked for every few milliseconds.
    const int wait_ms = watch.get() >= 0 ? static_cast<int>(left.count())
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
  fill_status(result, status ? *status : reap_by(pid, deadline, result, true, options.stop_fd));
  return result;
}

Result<int> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& log_file) {
  std::vector<std::string> storage;
  std::vector<char*> argv = argv_of(program, arguments, storage);
  SpawnActions actions;
  SpawnAttributes attributes;
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID);
  std::string log = log_file ? log_file->string() : std::string("/dev/null");
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, program.c_str(), actions.closing_the_rest(), attributes.get(),
                            argv.data(), environ);
  if (code != 0) return spawn_error(program, code);
  return static_cast<int>(pid);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  auto path = environment_value("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string folder = path->substr(start, end - start);
    if (folder.empty()) folder = ".";
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return std::filesystem::absolute(candidate);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace korvel::platform
