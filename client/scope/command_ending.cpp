#include "client/scope/command_ending.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "client/scope/partial_file.h"
#include "client/scope/terminal_mode.h"

namespace korvel::scope {

namespace {

// Process-wide because a signal handler reaches them: the pipe whose read end stays readable
// once the command is ending, the pipe that wakes the watchdog when a handler took the first
// signal, and the first signal caught. Atomics, not sig_atomic_t: the handler of one thread and
// the watchdog may take a signal at the same time.
int g_ending_read = -1;
int g_ending_write = -1;
std::atomic<int> g_watchdog_wake{-1};
std::atomic<int> g_first_signal{0};
std::atomic<int> g_marked{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

constexpr char kWakeSignal = 's';
constexpr char kWakeStop = 'x';

// The orderly end is not waited for, but the terminal is still given back and no partial file is
// left.
[[noreturn]] void end_now(int signal) {
  restore_terminal_now();
  remove_partial_files_now();
  ::_exit(signal_status(signal));
}

// The handler's steps, run by the handler or by the watchdog for a signal it took.
void on_ending_signal(int signal) {
  int none = 0;
  if (!g_first_signal.compare_exchange_strong(none, signal)) end_now(signal);
  const int saved_errno = errno;
  mark_ending();
  if (const int wake = g_watchdog_wake.load(); wake >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(wake, &kWakeSignal, 1);
  }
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
    if (g_marked.load() != 0) return false;
    const int ready = ::poll(watched, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{std::strerror(errno)};
    if (watched[0].revents != 0 || g_marked.load() != 0) return false;
    return true;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The watchdog's thread blocks the ending signals, so the kernel hands them to the other threads
// while they can take them; a signalfd tells it when one waits in the process's queue, and it
// takes one still waiting there kSignalSettle later. Its wake pipe carries the first signal a
// handler took (the grace starts) and its owner's stop.
class CommandEnding::Watchdog {
 public:
  static Result<std::unique_ptr<Watchdog>> start(const sigset_t& caught) {
    auto watchdog = std::unique_ptr<Watchdog>(new Watchdog(caught));
    if (auto opened = watchdog->open(); !opened) return std::move(opened).error();
    // Blocked here while the thread starts, so that it begins with them blocked.
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &caught, &before);
    try {
      watchdog->thread_ = std::thread([w = watchdog.get()] { w->run(); });
    } catch (const std::system_error& failure) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return Error{failure.what()};
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    g_watchdog_wake.store(watchdog->wake_write_);
    return watchdog;
  }

  // The stop, then the join: the thread waits on nothing else once woken.
  ~Watchdog() {
    g_watchdog_wake.store(-1);
    if (thread_.joinable()) {
      [[maybe_unused]] const ssize_t written = ::write(wake_write_, &kWakeStop, 1);
      thread_.join();
    }
    close_fd(signals_);
    close_fd(wake_read_);
    close_fd(wake_write_);
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  explicit Watchdog(const sigset_t& caught) : caught_(caught) {}

  Status<> open() {
    signals_ = ::signalfd(-1, &caught_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals_ < 0) return Error{std::strerror(errno)};
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return Error{std::strerror(errno)};
    wake_read_ = ends[0];
    wake_write_ = ends[1];
    return Unit{};
  }

  static constexpr Clock::time_point kNever = Clock::time_point::max();

  // Until the sooner of two moments, kNever for none.
  static int timeout_ms(Clock::time_point settle_until, Clock::time_point end_by) {
    const Clock::time_point next = std::min(settle_until, end_by);
    if (next == kNever) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }

  // True when its owner asked it to stop.
  bool drain_wake() {
    char bytes[16];
    bool stop = false;
    for (;;) {
      const ssize_t got = ::read(wake_read_, bytes, sizeof bytes);
      if (got <= 0) return stop;
      for (ssize_t at = 0; at < got; ++at) stop = stop || bytes[at] == kWakeStop;
    }
  }

  // The ending signals still waiting for a thread, taken here one by one.
  void take_unclaimed() {
    const timespec now{0, 0};
    siginfo_t info{};
    while (::sigtimedwait(&caught_, &info, &now) > 0) on_ending_signal(info.si_signo);
  }

  void run() {
    // When a signal that waits for a thread is taken here, and when the grace ends.
    Clock::time_point settle_until = kNever;
    Clock::time_point end_by = kNever;
    for (;;) {
      if (end_by == kNever && g_first_signal.load() != 0) end_by = Clock::now() + kEndingGrace;
      const bool settling = settle_until != kNever;
      pollfd watched[2] = {{wake_read_, POLLIN, 0}, {settling ? -1 : signals_, POLLIN, 0}};
      const int ready = ::poll(watched, 2, timeout_ms(settle_until, end_by));
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (watched[0].revents & POLLIN) != 0 && drain_wake()) return;
      if (ready > 0 && watched[1].revents != 0 && !settling) {
        settle_until = Clock::now() + kSignalSettle;
      }
      if (Clock::now() >= settle_until) {
        settle_until = kNever;
        take_unclaimed();
      }
      if (Clock::now() >= end_by) end_now(g_first_signal.load());
    }
  }

  sigset_t caught_;
  int signals_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

CommandEnding::CommandEnding() = default;

Result<CommandEnding> CommandEnding::install() {
  int ends[2];
  if (::pipe(ends) != 0) return Error{"cannot catch signals", std::strerror(errno)};
  g_ending_read = ends[0];
  g_ending_write = ends[1];
  for (int fd : ends) {
    if (auto set = set_flags(fd); !set) return Error{"cannot catch signals", set.error().message};
  }
  CommandEnding ending;
  sigset_t caught;
  sigemptyset(&caught);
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
    sigaddset(&caught, signal);
  }
  auto watchdog = Watchdog::start(caught);
  if (!watchdog) return Error{"cannot watch for signals", watchdog.error().message};
  ending.watchdog_ = std::move(*watchdog);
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
    : installed_(std::exchange(other.installed_, false)), watchdog_(std::move(other.watchdog_)) {}

CommandEnding::~CommandEnding() {
  watchdog_.reset();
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
  const int first = g_first_signal.load();
  if (first == 0) return std::nullopt;
  return first;
}

void mark_ending() {
  if (g_marked.exchange(1) != 0) return;
  if (g_ending_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_ending_write, &byte, 1);
  }
}

bool command_is_ending() {
  return g_marked.load() != 0;
}

int ending_fd() {
  return g_ending_read;
}

Result<bool> wait_for_input(int fd) {
  return poll_input(fd, -1);
}

Result<InputWait> wait_for_input_until(int fd, std::chrono::steady_clock::time_point until) {
  pollfd watched[2] = {{g_ending_read, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    if (g_marked.load() != 0) return InputWait::ending;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return InputWait::timed_out;
    const int ready = ::poll(
        watched, 2,
        static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Error{std::strerror(errno)};
    if (watched[0].revents != 0 || g_marked.load() != 0) return InputWait::ending;
    if (watched[1].revents != 0) return InputWait::ready;
  }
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
