#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/files/handle_linux.h"
#include "platform/terminal.h"

namespace korvel::platform {

bool is_terminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return ::isatty(STDIN_FILENO) == 1;
    case StandardStream::output:
      return ::isatty(STDOUT_FILENO) == 1;
    case StandardStream::error:
      return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

bool is_terminal(files::NativeHandle handle) {
  return ::isatty(files::fd_of(handle)) == 1;
}

bool terminal_hung_up(StandardStream stream) {
  const int fd = stream == StandardStream::input    ? STDIN_FILENO
                 : stream == StandardStream::output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  const int saved_errno = errno;
  termios modes{};
  const bool hung_up = ::tcgetattr(fd, &modes) != 0 && errno == EIO;
  errno = saved_errno;
  return hung_up;
}

ConsoleEscapes prepare_console() {
  // A terminal here takes escapes and UTF-8 as it is.
  return ConsoleEscapes{.output = is_terminal(StandardStream::output),
                        .error = is_terminal(StandardStream::error)};
}

void give_console_back_now() {}

namespace {

// The echo change, where a signal handler finds it. Its states in the order a change goes
// through them: the modes are saved before the state says the echo is off, and the state says
// it is being given back before the modes are, so that a continue in between never turns the
// echo off again after it was given back, and a stop in between still gives it back.
enum EchoState : int { kUntouched = 0, kEchoOff = 1, kGivingBack = 2 };
termios g_saved_modes{};
termios g_quiet_modes{};
std::atomic<int> g_echo{kUntouched};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Runs `change` with SIGTTOU held on this thread: a program in the background that changes its
// terminal is stopped by it, unless it holds it, and then the change is made. What the program
// gives back was its own change, made while it was in the foreground.
template <class Change>
void held_from_stopping(Change change) {
  sigset_t stop_at_change;
  sigemptyset(&stop_at_change);
  sigaddset(&stop_at_change, SIGTTOU);
  sigset_t before;
  const bool held = ::pthread_sigmask(SIG_BLOCK, &stop_at_change, &before) == 0;
  change();
  if (held) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void set_modes_now(const termios& modes) {
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool turn_input_echo_off() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_saved_modes = saved;
  g_quiet_modes = quiet;
  g_echo.store(kEchoOff);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) return true;
  g_echo.store(kUntouched);
  return false;
}

void give_back_input_echo() {
  if (g_echo.exchange(kGivingBack) == kUntouched) {
    g_echo.store(kUntouched);
    return;
  }
  const int saved_errno = errno;
  held_from_stopping([] { set_modes_now(g_saved_modes); });
  errno = saved_errno;
  discard_typed_input_now();
  g_echo.store(kUntouched);
}

void give_back_input_echo_now() {
  if (g_echo.load() == kUntouched) return;
  const int saved_errno = errno;
  held_from_stopping([] { set_modes_now(g_saved_modes); });
  errno = saved_errno;
  discard_typed_input_now();
}

void turn_input_echo_off_again_now() {
  if (g_echo.load() != kEchoOff || !in_foreground_now(StandardStream::input)) return;
  const int saved_errno = errno;
  set_modes_now(g_quiet_modes);
  errno = saved_errno;
}

bool in_foreground_now(StandardStream stream) {
  const int saved_errno = errno;
  const int fd = stream == StandardStream::input    ? STDIN_FILENO
                 : stream == StandardStream::output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  const pid_t foreground = ::tcgetpgrp(fd);
  const bool ours = foreground >= 0 && foreground == ::getpgrp();
  errno = saved_errno;
  return ours;
}

void discard_typed_input_now() {
  if (!in_foreground_now(StandardStream::input)) return;
  const int saved_errno = errno;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  errno = saved_errno;
}

namespace {

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void write_output_now(std::string_view bytes, std::chrono::milliseconds within) {
  const int saved_errno = errno;
  const long long until = monotonic_ms() + within.count();
  held_from_stopping([&] {
    while (!bytes.empty()) {
      const long long left = until - monotonic_ms();
      if (left <= 0) return;
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      const int ready = ::poll(&room, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (wrote <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  });
  errno = saved_errno;
}

namespace {

// The steps of the pauses, and which of the two signals are caught, where the handlers find
// them.
std::atomic<void (*)()> g_before_stop{nullptr};
std::atomic<void (*)()> g_after_continue{nullptr};
std::atomic<int> g_stop_caught{0};
std::atomic<int> g_continue_caught{0};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "used from a signal handler");

bool is_ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void run_step(const std::atomic<void (*)()>& step) {
  if (auto* run = step.load()) run();
}

// The continue's step; it also runs at the end of the stop's handler, for a stop the kernel
// dropped (a program whose process group no shell waits for is not stopped) and so never
// continued.
void on_continue(int) {
  const int saved_errno = errno;
  run_step(g_after_continue);
  errno = saved_errno;
}

struct sigaction action_of(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // A read at a prompt goes on after the pause as if nothing happened.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The continue's step waits until the stop's handler has caught the stop again.
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  return action;
}

// The stop's step, then the stop itself: its default action, made by raising it again with it
// let through on this thread; once continued, the stop is caught again.
void on_stop(int) {
  const int saved_errno = errno;
  run_step(g_before_stop);
  struct sigaction stop_as_default {};
  stop_as_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_as_default.sa_mask);
  ::sigaction(SIGTSTP, &stop_as_default, nullptr);
  sigset_t only_the_stop;
  sigemptyset(&only_the_stop);
  sigaddset(&only_the_stop, SIGTSTP);
  sigset_t before;
  ::pthread_sigmask(SIG_UNBLOCK, &only_the_stop, &before);
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (g_stop_caught.load() != 0) {
    const struct sigaction caught = action_of(&on_stop);
    ::sigaction(SIGTSTP, &caught, nullptr);
  }
  run_step(g_after_continue);
  errno = saved_errno;
}

void give_default_back(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void catch_terminal_pauses(const TerminalPauseSteps& steps) {
  g_before_stop.store(steps.before_stop);
  g_after_continue.store(steps.after_continue);
  if (g_stop_caught.load() == 0 && !is_ignored(SIGTSTP)) {
    g_stop_caught.store(1);
    const struct sigaction caught = action_of(&on_stop);
    ::sigaction(SIGTSTP, &caught, nullptr);
  }
  if (g_continue_caught.load() == 0 && !is_ignored(SIGCONT)) {
    g_continue_caught.store(1);
    const struct sigaction caught = action_of(&on_continue);
    ::sigaction(SIGCONT, &caught, nullptr);
  }
}

void release_terminal_pauses() {
  if (g_stop_caught.exchange(0) != 0) give_default_back(SIGTSTP);
  if (g_continue_caught.exchange(0) != 0) give_default_back(SIGCONT);
  g_before_stop.store(nullptr);
  g_after_continue.store(nullptr);
}

}  // namespace korvel::platform
