#include "app/lifetime/exit_signals.h"

#include <atomic>
#include <string>
#include <system_error>

#include "core/files/os_error.h"
#include "platform/standard_error_now.h"

namespace korvel::app {
namespace {

// What a handler needs and may touch: the pipe (none when no one reads it) and how many handlers
// are using it, so that it goes only once none is.
std::atomic<const platform::SignalSafePipe*> g_signal_pipe{nullptr};
std::atomic<int> g_handlers_running{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers touch these");
static_assert(std::atomic<const platform::SignalSafePipe*>::is_always_lock_free,
              "the handlers touch these");

// Bytes that are no signal's number: the watcher ends, or a new stop is there to look at.
constexpr unsigned char kEnd = 0;
constexpr unsigned char kNewStop = 0xff;

void forward_signal(int number) {
  g_handlers_running.fetch_add(1);
  if (const auto* pipe = g_signal_pipe.load()) pipe->put(static_cast<unsigned char>(number));
  g_handlers_running.fetch_sub(1);
}

}  // namespace

Result<std::unique_ptr<ExitSignals>> ExitSignals::install(Also also) {
  auto pipe = platform::SignalSafePipe::open();
  if (!pipe) {
    return Error{"cannot handle the exit signals",
                 "cannot make a pipe: " + files::os_error_text(pipe.error())};
  }
  std::unique_ptr<ExitSignals> signals(new ExitSignals(std::move(*pipe)));
  const platform::SignalSafePipe* none = nullptr;
  if (!g_signal_pipe.compare_exchange_strong(none, &signals->pipe_)) {
    return Error{"the exit signals are handled already"};
  }
  const auto requests = platform::every_end_request();
  signals->held_.assign(requests.begin(), requests.end());
  // The kernel sends it to the process, to any thread that does not hold it: one held in the
  // kernel would keep it there until the hard limit's SIGKILL, so it is held as the others are.
  if (const auto limit = platform::cpu_time_limit_event(); limit && also.cpu_time_limit) {
    signals->cpu_time_limit_ = *limit;
    signals->held_.push_back(*limit);
  }
  for (int number : signals->held_) {
    if (auto caught = platform::catch_end_event(number, {.handler = &forward_signal}); !caught) {
      return Error{"cannot handle signal " + std::to_string(number) + ": " +
                   files::os_error_text(caught.error())};
    }
  }
  // A library's own signal, held from the start too, is a request to end until the library takes
  // it (take_before_its_library, take_from_outside), and from here on let through on every
  // thread: the library sends it to threads of its own, which any thread may start.
  if (const auto library = platform::library_signal()) {
    if (auto caught = platform::catch_end_event(*library, {.handler = &forward_signal}); !caught) {
      return Error{"cannot handle signal " + std::to_string(*library) + ": " +
                   files::os_error_text(caught.error())};
    }
    const int let_through[] = {*library};
    if (auto released = platform::release_on_this_thread(let_through); !released) {
      return Error{"cannot let signal " + std::to_string(*library) +
                   " through: " + files::os_error_text(released.error())};
    }
  }
  if (auto taken = platform::take_faults_from_outside(&forward_signal); !taken) {
    return Error{"cannot handle the faults' signals from outside: " +
                 files::os_error_text(taken.error())};
  }
  if (auto caught = platform::take_closed_output_as_failed_write(); !caught) {
    return Error{"cannot handle signal " + std::to_string(platform::kClosedOutputEvent) + ": " +
                 files::os_error_text(caught.error())};
  }
  // Held from the program's start already (platform/early_end_events.h), or from here: every
  // thread this one starts has them blocked. The watcher alone lets them through, once each is
  // caught, so that one that came before is taken by the handler.
  if (auto held = platform::hold_on_this_thread(signals->held_); !held) {
    return Error{"cannot block the exit signals: " + files::os_error_text(held.error())};
  }
  try {
    signals->watcher_ = std::thread([watched = signals.get()] { watched->watch(); });
  } catch (const std::system_error& failure) {
    return Error{"cannot handle the exit signals", failure.what()};
  }
  return signals;
}

Result<bool> ExitSignals::take_from_outside(int number, const std::function<void()>& load) {
  // Ours alone: a handler the library set already stays.
  platform::release_end_event_held_by(number, &forward_signal);
  load();
  auto taken = platform::take_from_outside_in_front(number, &forward_signal);
  if (!taken) {
    return Error{"cannot take signal " + std::to_string(number) +
                 " from outside: " + files::os_error_text(taken.error())};
  }
  return *taken;
}

Status<> ExitSignals::take_before_its_library(int number) {
  if (auto caught = platform::catch_end_event(number, {.handler = &forward_signal}); !caught) {
    return Error{"cannot handle signal " + std::to_string(number) + ": " +
                 files::os_error_text(caught.error())};
  }
  return Unit{};
}

ExitSignals::ExitSignals(platform::SignalSafePipe pipe) : pipe_(std::move(pipe)) {}

ExitSignals::~ExitSignals() {
  const platform::SignalSafePipe* mine = &pipe_;
  g_signal_pipe.compare_exchange_strong(mine, nullptr);
  while (g_handlers_running.load() != 0) std::this_thread::yield();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  pipe_.put(kEnd);
  if (watcher_.joinable()) watcher_.join();
}

ExitSignals::Stop ExitSignals::stop_with(std::function<void()> stop) {
  std::uint64_t turn = 0;
  {
    std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
    stopped_ = false;
    turn = ++stop_turn_;
  }
  pipe_.put(kNewStop);
  return Stop(*this, turn);
}

ExitSignals::Stop::~Stop() {
  std::lock_guard lock(owner_.mutex_);
  if (owner_.stop_turn_ == turn_) owner_.stop_ = nullptr;
}

ExitSignals::TakenHere::TakenHere() {
  (void)platform::release_on_this_thread(platform::every_end_request());
}

ExitSignals::TakenHere::~TakenHere() {
  (void)platform::hold_on_this_thread(platform::every_end_request());
}

void ExitSignals::tell_of_cpu_time_limit(unsigned char byte) {
  if (cpu_time_limit_ == 0 || byte != cpu_time_limit_ || cpu_time_limit_told_) return;
  cpu_time_limit_told_ = true;
  // The kernel sends it again each second of processor time until the hard limit: told once.
  platform::write_standard_error_now(
      "korvel_app: the account's CPU time limit was reached (ulimit -t); ending\n");
}

void ExitSignals::watch() {
  // None is taken here if this fails: they wait for the end, which ends the program anyway.
  (void)platform::release_on_this_thread(held_);
  unsigned char bytes[64];
  for (;;) {
    auto taken = pipe_.take(bytes);
    if (!taken || *taken == 0) return;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < *taken; ++i) {
      if (bytes[i] != kEnd && bytes[i] != kNewStop) signalled_ = true;
      tell_of_cpu_time_limit(bytes[i]);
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
