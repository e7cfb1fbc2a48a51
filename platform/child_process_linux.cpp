// Child processes through posix_spawn: no shell, pipes read with poll() under one deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/user_folders.h"

extern char** environ;

namespace korvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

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

// Waits for the child to end, polling, until the deadline; then kills it (marking the result as
// timed out) and reaps it. Gives the wait status.
int reap_by(pid_t pid, Clock::time_point deadline, ChildResult& result) {
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(10'000);
  }
  return status;
}

}  // namespace

std::string ChildResult::status_text() const {
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  return "signal: " + std::to_string(signal);
}

Result<ChildResult> run_program(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& options) {
  std::vector<std::string> storage;
  std::vector<char*> argv = argv_of(program, arguments, storage);
  SpawnActions actions;
  SpawnAttributes attributes;
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  Fd out_read;
  Fd err_read;
  if (!options.inherit_stdio) {
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return spawn_error(program, errno);
    out_read = Fd(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return spawn_error(program, errno);
    err_read = Fd(err_pipe[0]);
    Fd err_write(err_pipe[1]);
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
    pid_t pid = 0;
    int code = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                              environ);
    if (code != 0) return spawn_error(program, code);
    out_write.reset();
    err_write.reset();

    ChildResult result;
    const auto deadline = Clock::now() + options.deadline;
    std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[8192];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        std::size_t room =
            options.max_output_bytes - std::min(options.max_output_bytes, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
      }
    }
    int status = 0;
    if (result.timed_out) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      fill_status(result, status);
      return result;
    }
    // Output closed; the program may still be finishing.
    status = reap_by(pid, deadline, result);
    fill_status(result, status);
    return result;
  }

  pid_t pid = 0;
  int code = ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (code != 0) return spawn_error(program, code);
  ChildResult result;
  const auto deadline = Clock::now() + options.deadline;
  fill_status(result, reap_by(pid, deadline, result));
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
  int code =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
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
