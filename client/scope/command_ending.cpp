#include "client/scope/command_ending.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/scope/partial_file.h"
#include "client/scope/terminal_mode.h"

namespace korvel::scope {

namespace {

// Process-wide because a signal handler reaches them: the pipe whose read end stays readable
// once the command is ending, and the first signal caught.
int g_ending_read = -1;
int g_ending_write = -1;
volatile std::sig_atomic_t g_first_signal = 0;
volatile std::sig_atomic_t g_marked = 0;

void on_ending_signal(int signal) {
  if (g_first_signal != 0) {
    // The second: the orderly end is not waited for, but the terminal is still given back and
    // no partial file is left.
    restore_terminal_now();
    remove_partial_files_now();
    ::_exit(signal_status(signal));
  }
  g_first_signal = signal;
  const int saved_errno = errno;
  mark_ending();
  errno = saved_errno;
}

void no_action(int) {}

Status<> set_flags(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return Error{std::strerror(errno)};
  }
  return Unit{};
}

Result<bool> poll_input(int fd, int timeout_ms) {
  pollfd watched[2] = {{g_ending_read, POLLIN, 0}, {fd, POLLIN, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    if (g_marked != 0) return false;
    const int ready = ::poll(watched, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{std::strerror(errno)};
    if (watched[0].revents != 0 || g_marked != 0) return false;
    return true;
  }
}

}  // namespace

Result<CommandEnding> CommandEnding::install() {
  int ends[2];
  if (::pipe(ends) != 0) return Error{"cannot catch signals", std::strerror(errno)};
  g_ending_read = ends[0];
  g_ending_write = ends[1];
  for (int fd : ends) {
    if (auto set = set_flags(fd); !set) return Error{"cannot catch signals", set.error().message};
  }
  CommandEnding ending;
  for (int signal : kEndingSignals) {
    // A signal ignored by whoever started the program (nohup, a background job of a script) stays
    // ignored.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &on_ending_signal;
    // No SA_RESTART: a blocking call the signal interrupts returns, and its loop looks at the
    // command's end before it goes on.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    if (::sigaction(signal, &action, nullptr) != 0) {
      return Error{"cannot catch signals", std::strerror(errno)};
    }
  }
  // SIGPIPE is caught, not ignored: a reader that went away shows as a write that fails, and a
  // program started from here begins with the default action again.
  struct sigaction closed_output {};
  closed_output.sa_handler = &no_action;
  closed_output.sa_flags = SA_RESTART;
  sigemptyset(&closed_output.sa_mask);
  if (::sigaction(SIGPIPE, &closed_output, nullptr) != 0) {
    return Error{"cannot handle a closed output", std::strerror(errno)};
  }
  ending.installed_ = true;
  return ending;
}

CommandEnding::CommandEnding(CommandEnding&& other) noexcept
    : installed_(std::exchange(other.installed_, false)) {}

CommandEnding::~CommandEnding() {
  if (!installed_) return;
  // A program started after this begins with the default actions again.
  for (int signal : kEndingSignals) {
    // A signal ignored by whoever started the program (nohup, a background job of a script) stays
    // ignored.
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

std::optional<int> ending_signal() {
  if (g_first_signal == 0) return std::nullopt;
  return static_cast<int>(g_first_signal);
}

void mark_ending() {
  if (g_marked != 0) return;
  g_marked = 1;
  if (g_ending_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_ending_write, &byte, 1);
  }
}

bool command_is_ending() {
  return g_marked != 0;
}

int ending_fd() {
  return g_ending_read;
}

Result<bool> wait_for_input(int fd) {
  return poll_input(fd, -1);
}

Status<> pause_blocking(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Unit{};
    auto waited = poll_input(-1, static_cast<int>(left.count()));
    if (!waited) return std::move(waited).error();
    if (!*waited) return Error{kEndingText};
  }
}

}  // namespace korvel::scope
