#include "client/scope/command_ending.h"

#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "client/scope/partial_file.h"
#include "client/scope/terminal_mode.h"
#include "platform/readiness_wait.h"
#include "platform/standard_error_now.h"

namespace korvel::scope {

namespace {

// Process-wide because a signal handler reaches them: the pipe that stays readable once the
// command is ending (made once and kept to the process's end, as a handler may reach it at any
// time), the watchdog the handler wakes when it took the first signal, and the first signal
// caught. Atomics, not sig_atomic_t: the handler of one thread and the watchdog may take a signal
// at the same time.
std::atomic<const platform::SignalSafePipe*> g_ending{nullptr};
std::atomic<const platform::EndEventWatch*> g_watchdog{nullptr};
std::atomic<int> g_first_signal{0};
std::atomic<int> g_marked{0};
// The processor time limit's signal where it is caught (0 where not), and whether it came.
std::atomic<int> g_cpu_time_limit{0};
std::atomic<int> g_cpu_time_limit_came{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<const platform::SignalSafePipe*>::is_always_lock_free,
              "used from a signal handler");

// The orderly end is not waited for, but the terminal is still given back and no partial file is
// left.
[[noreturn]] void end_now(int signal) {
  restore_terminal_now();
  remove_partial_files_now();
  std::_Exit(signal_status(signal));
}

// The handler's steps, run by the handler or by the watchdog for a signal it took.
void on_ending_signal(int signal) {
  // The account's processor time limit spent is a request to end as SIGTERM is, told once: the
  // kernel sends it again each second of processor time until the hard limit, and one that comes
  // once the end is under way is no second signal.
  if (signal == g_cpu_time_limit.load()) {
    if (g_cpu_time_limit_came.exchange(1) != 0 || g_first_signal.load() != 0) return;
    platform::write_standard_error_now(
        "korvel: the account's CPU time limit was reached (ulimit -t); ending\n");
  }
  int none = 0;
  if (!g_first_signal.compare_exchange_strong(none, signal)) end_now(signal);
  mark_ending();
  if (const auto* watchdog = g_watchdog.load()) watchdog->wake();
}

bool signal_came() {
  return g_first_signal.load() != 0;
}

[[noreturn]] void grace_passed() {
  end_now(g_first_signal.load());
}

Error cannot_catch(files::SystemError failed) {
  return Error{"cannot catch signals", failed.message()};
}

}  // namespace

CommandEnding::CommandEnding() = default;

Result<CommandEnding> CommandEnding::install() {
  auto pipe = platform::SignalSafePipe::open();
  if (!pipe) return cannot_catch(pipe.error());
  g_ending.store(new platform::SignalSafePipe(std::move(*pipe)));
  CommandEnding ending;
  const platform::EndEventHandling handling{
      .handler = &on_ending_signal,
      .keep_ignored = true,
      // A blocking call the signal interrupts returns, and its loop looks at the command's end
      // before it goes on.
      .interrupt_calls = true,
      .one_at_a_time = true,
  };
  for (int signal : ending_signals()) {
    auto handled = platform::catch_end_event(signal, handling);
    if (!handled) return cannot_catch(handled.error());
    if (*handled) ending.caught_.push_back(signal);
  }
  // The watchdog takes the processor time limit's too, which is given back on its own.
  std::vector<int> watched = ending.caught_;
  if (const auto limit = platform::cpu_time_limit_event()) {
    auto handled = platform::catch_end_event(*limit, handling);
    if (!handled) return cannot_catch(handled.error());
    if (*handled) {
      g_cpu_time_limit.store(*limit);
      watched.push_back(*limit);
    }
  }
  // A fault's signal sent from outside is a request to end as the others; one the program met or
  // raised itself keeps its action. Not for the watchdog: a fault's signal is never held back (a
  // fault met while its signal is held ends the process at once), and only its handler knows its
  // sender.
  if (auto taken = platform::take_faults_from_outside(&on_ending_signal); !taken) {
    return cannot_catch(taken.error());
  }
  auto watchdog = platform::EndEventWatch::start(
      std::span<const int>(watched), kSignalSettle, kEndingGrace,
      {.take = &on_ending_signal, .ending = &signal_came, .overdue = &grace_passed});
  if (!watchdog) return Error{"cannot watch for signals", watchdog.error().message};
  ending.watchdog_ = std::move(*watchdog);
  g_watchdog.store(ending.watchdog_.get());
  // A signal the handler took since the handlers were installed found no watchdog to wake: the
  // watchdog may have looked for the end before it came, and would never give the orderly end
  // its grace. It looks again.
  ending.watchdog_->wake();
  // A reader that went away shows as a write that fails, and a program started from here begins
  // with the default action again.
  if (auto closed = platform::take_closed_output_as_failed_write(); !closed) {
    return Error{"cannot handle a closed output", closed.error().message()};
  }
  ending.installed_ = true;
  return ending;
}

CommandEnding::CommandEnding(CommandEnding&& other) noexcept
    : installed_(std::exchange(other.installed_, false)),
      caught_(std::move(other.caught_)),
      watchdog_(std::move(other.watchdog_)) {}

CommandEnding::~CommandEnding() {
  if (watchdog_) g_watchdog.store(nullptr);
  watchdog_.reset();
  if (!installed_) return;
  // A program started after this begins with the default actions again; a signal ignored by
  // whoever started the program (nohup, a background job of a script) stays ignored.
  for (int signal : caught_) platform::release_end_event(signal);
  if (const int limit = g_cpu_time_limit.exchange(0); limit != 0) {
    platform::release_end_event(limit);
  }
}

std::vector<int> ending_signals() {
  const auto requests = platform::every_end_request();
  std::vector<int> signals(requests.begin(), requests.end());
  if (const auto library = platform::library_signal()) signals.push_back(*library);
  return signals;
}

std::optional<int> ending_signal() {
  const int first = g_first_signal.load();
  if (first == 0) return std::nullopt;
  return first;
}

void mark_ending() {
  if (g_marked.exchange(1) != 0) return;
  if (const auto* ending = g_ending.load()) ending->put(1);
}

bool command_is_ending() {
  return g_marked.load() != 0;
}

files::StopToken ending_stop() {
  const auto* ending = g_ending.load();
  return ending != nullptr ? ending->token() : files::StopToken();
}

Result<InputWait> wait_for_input_until(files::NativeHandle input,
                                       std::chrono::steady_clock::time_point until) {
  if (g_marked.load() != 0) return InputWait::ending;
  auto waited = platform::wait_readable(input, ending_stop(), until);
  if (!waited) return Error{waited.error().message()};
  if (*waited == platform::Readiness::stopped || g_marked.load() != 0) return InputWait::ending;
  if (*waited == platform::Readiness::timed_out) return InputWait::timed_out;
  return InputWait::ready;
}

Status<> pause_blocking(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  if (g_marked.load() != 0) return Error{kEndingText};
  auto waited = platform::wait_readable(files::NativeHandle(), ending_stop(), until);
  if (!waited) return Error{waited.error().message()};
  if (*waited == platform::Readiness::stopped || g_marked.load() != 0) return Error{kEndingText};
  return Unit{};
}

}  // namespace korvel::scope
