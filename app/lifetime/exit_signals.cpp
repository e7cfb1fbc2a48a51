#include "app/lifetime/exit_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/files/os_error.h"

namespace korvel::app {
namespace {

// What a handler needs and may touch: the pipe's write end (-1 when no one reads it) and how many
// handlers are using it, so that it is closed only once none is.
std::atomic<int> g_signal_pipe{-1};
std::atomic<int> g_handlers_running{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers touch these");

// Bytes that are no signal's number: the watcher ends, or a new stop is there to look at.
constexpr unsigned char kEnd = 0;
constexpr unsigned char kNewStop = 0xff;

void forward_signal(int number) {
  g_handlers_running.fetch_add(1);
  const int pipe = g_signal_pipe.load();
  if (pipe >= 0) WakePipe::wake(pipe, static_cast<unsigned char>(number));
  g_handlers_running.fetch_sub(1);
}

void no_action(int) {}

Status<> catch_signal(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(number, &action, nullptr) != 0) {
    return Error{"cannot handle signal " + std::to_string(number) + ": " +
                 files::os_error_text(errno)};
  }
  return Unit{};
}

}  // namespace

Result<std::unique_ptr<ExitSignals>> ExitSignals::install() {
  auto pipe = WakePipe::open();
  if (!pipe) return Error{"cannot handle the exit signals", pipe.error().full_text()};
  int none = -1;
  const int write_end = pipe->write_end();
  if (!g_signal_pipe.compare_exchange_strong(none, write_end)) {
    return Error{"the exit signals are handled already"};
  }
  std::unique_ptr<ExitSignals> signals(new ExitSignals(std::move(*pipe)));
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (auto caught = catch_signal(number, &forward_signal); !caught)
      return std::move(caught.error());
  }
  if (auto caught = catch_signal(SIGPIPE, &no_action); !caught) return std::move(caught.error());
  // The watcher started with them open; from here every thread this one starts has them blocked.
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&exit_signals, number);
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr); failed != 0) {
    return Error{"cannot block the exit signals: " + files::os_error_text(failed)};
  }
  return signals;
}

ExitSignals::ExitSignals(WakePipe pipe) : pipe_(std::move(pipe)), watcher_([this] { watch(); }) {}

ExitSignals::~ExitSignals() {
  g_signal_pipe.store(-1);
  while (g_handlers_running.load() != 0) std::this_thread::yield();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  pipe_.wake(kEnd);
  watcher_.join();
}

ExitSignals::Stop ExitSignals::stop_with(std::function<void()> stop) {
  std::uint64_t turn = 0;
  {
    std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
    stopped_ = false;
    turn = ++stop_turn_;
  }
  pipe_.wake(kNewStop);
  return Stop(*this, turn);
}

ExitSignals::Stop::~Stop() {
  std::lock_guard lock(owner_.mutex_);
  if (owner_.stop_turn_ == turn_) owner_.stop_ = nullptr;
}

void ExitSignals::watch() {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = ::read(pipe_.read_end(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] != kEnd && bytes[i] != kNewStop) signalled_ = true;
    }
    // A full pipe may hold back the byte that ends this thread; the flag does not.
    if (ending_) return;
    if (signalled_ && stop_ && !stopped_) {
      stopped_ = true;
      stop_();
    }
  }
}

}  // namespace korvel::app
