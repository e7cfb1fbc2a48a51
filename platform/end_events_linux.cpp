#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/files/account.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "platform/anonymous_pages.h"
#include "platform/detail/end_requests_linux.h"
#include "platform/end_events.h"
#include "platform/local_boundary/inherited_start.h"

namespace korvel::platform {

static_assert(kInterruptEvent == SIGINT && kEndRequestEvent == SIGTERM && kHangUpEvent == SIGHUP &&
              kQuitEvent == SIGQUIT && kClosedOutputEvent == SIGPIPE);

namespace {

void no_action(int) {}

bool is_ignored(int event) {
  struct sigaction current {};
  return ::sigaction(event, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t end_event_set(std::span<const int> events) {
  sigset_t set;
  sigemptyset(&set);
  for (int event : events) sigaddset(&set, event);
  return set;
}

// The events one handler holds back while it runs: every request to end, the library's signal
// and the processor time limit's, each of which a program may take as an end.
sigset_t one_at_a_time_set() {
  sigset_t set = end_event_set(detail::kEveryEndRequest);
  sigaddset(&set, detail::kLibrarySignal);
  sigaddset(&set, SIGXCPU);
  return set;
}

}  // namespace

Result<bool, files::SystemError> catch_end_event(int event, const EndEventHandling& how) {
  if (how.keep_ignored && is_ignored(event)) return false;
  struct sigaction action {};
  action.sa_handler = how.handler;
  action.sa_flags = how.interrupt_calls ? 0 : SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (how.one_at_a_time) action.sa_mask = one_at_a_time_set();
  if (::sigaction(event, &action, nullptr) != 0) return files::last_system_error();
  return true;
}

void release_end_event(int event) {
  if (is_ignored(event)) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(event, &action, nullptr);
}

void release_end_event_held_by(int event, EndEventHandler handler) {
  struct sigaction current {};
  if (::sigaction(event, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != handler) return;
  release_end_event(event);
}

Status<files::SystemError> take_closed_output_as_failed_write() {
  struct sigaction action {};
  action.sa_handler = &no_action;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) return files::last_system_error();
  return Unit{};
}

namespace {

// The handler kept behind the one in front, and what an event from outside goes to, for each
// signal: written once, before the handler in front is installed, and only read after.
struct KeptHandler {
  struct sigaction behind {};
  std::atomic<EndEventHandler> from_outside{nullptr};
};
constexpr int kSignalCount = 65;
KeptHandler g_kept[kSignalCount];
static_assert(std::atomic<EndEventHandler>::is_always_lock_free, "the handlers read it");

// What the runtime's pthread_kill and sigqueue to its own threads carry; a kill from another
// process is SI_USER with that process's id, a tgkill or sigqueue from it carries its id too.
bool sent_by_this_process(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_TKILL || info->si_code == SI_QUEUE) &&
         info->si_pid == ::getpid();
}

// Runs the handler kept behind one in front, with the signal's information and context
// untouched; false when what was kept is the default action or the signal ignored.
bool run_behind(const struct sigaction& behind, int number, siginfo_t* info, void* context) {
  if ((behind.sa_flags & SA_SIGINFO) != 0) {
    behind.sa_sigaction(number, info, context);
    return true;
  }
  if (behind.sa_handler == SIG_DFL || behind.sa_handler == SIG_IGN) return false;
  behind.sa_handler(number);
  return true;
}

void in_front(int number, siginfo_t* info, void* context) {
  const KeptHandler& kept = g_kept[number];
  if (!sent_by_this_process(info)) {
    if (const EndEventHandler to = kept.from_outside.load()) to(number);
    return;
  }
  (void)run_behind(kept.behind, number, info, context);
}

constexpr int kFaultsTakenFromOutside[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE,
                                           SIGSYS, SIGXFSZ, SIGSEGV, SIGBUS};
std::atomic<EndEventHandler> g_fault_from_outside{nullptr};
// The handler each had before (a sanitizer's, which reports the fault), run for one not from
// outside; written before the handler in front is set, read only by it.
struct sigaction g_fault_behind[kSignalCount];

bool sent_from_outside(const siginfo_t* info) {
  return info != nullptr &&
         (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
         info->si_pid != ::getpid();
}

// The signal's own action, as if no handler had been there: a fault the kernel met where an
// instruction failed is met again as the instruction runs again, with its own information; any
// other is sent again, and taken as this handler returns.
void own_action_again(int number, const siginfo_t* info) {
  struct sigaction own {};
  own.sa_handler = SIG_DFL;
  sigemptyset(&own.sa_mask);
  ::sigaction(number, &own, nullptr);
  const bool instruction_fault = number == SIGILL || number == SIGFPE;
  if (info != nullptr && info->si_code > 0 && instruction_fault) return;
  ::raise(number);
}

std::atomic<MetFaultEnd> g_met_fault_end{nullptr};
static_assert(std::atomic<MetFaultEnd>::is_always_lock_free, "the handlers read it");
// The main thread's alternate signal stack: enough for the end's few calls on a stack that
// overflowed, and for a sanitizer's report behind it. Held for the rest of the process.
constexpr std::size_t kAlternateStackBytes = 256 * 1024;

bool on_main_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

// A handler behind that is there to report a fault (a sanitizer's), not the default action.
bool reports_faults(const struct sigaction& behind) {
  return (behind.sa_flags & SA_SIGINFO) != 0 ||
         (behind.sa_handler != SIG_DFL && behind.sa_handler != SIG_IGN);
}

void on_fault_signal(int number, siginfo_t* info, void* context) {
  if (sent_from_outside(info)) {
    if (const EndEventHandler to = g_fault_from_outside.load()) {
      to(number);
      return;
    }
  }
  if (const MetFaultEnd end = g_met_fault_end.load()) {
    const bool kernels = info != nullptr && info->si_code > 0;
    if (!kernels || !reports_faults(g_fault_behind[number])) end(number, on_main_thread());
  }
  const struct sigaction& behind = g_fault_behind[number];
  if ((behind.sa_flags & SA_SIGINFO) == 0 && behind.sa_handler == SIG_IGN) return;
  if (!run_behind(behind, number, info, context)) own_action_again(number, info);
}

}  // namespace

std::span<const int> faults_taken_from_outside() {
  return kFaultsTakenFromOutside;
}

Status<files::SystemError> take_faults_from_outside(EndEventHandler from_outside) {
  g_fault_from_outside.store(from_outside);
  for (const int event : kFaultsTakenFromOutside) {
    struct sigaction current {};
    if (::sigaction(event, nullptr, &current) != 0) return files::last_system_error();
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_fault_signal) continue;
    // One the user started the program with ignored stays so; SIGXFSZ this program's own start
    // ignored (so that a write past the file-size limit fails in words) is still taken from
    // outside, and stays ignored when met.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN &&
        !(event == SIGXFSZ && local_boundary::inherited_start().file_size_signal_ignored)) {
      continue;
    }
    g_fault_behind[event] = current;
    struct sigaction action {};
    action.sa_sigaction = &on_fault_signal;
    // The one behind may run on the alternate stack (a sanitizer's, for a stack overflow).
    action.sa_flags = SA_SIGINFO | SA_RESTART | (current.sa_flags & SA_ONSTACK);
    sigemptyset(&action.sa_mask);
    if (::sigaction(event, &action, nullptr) != 0) return files::last_system_error();
  }
  return Unit{};
}

Status<files::SystemError> end_met_faults_with(MetFaultEnd end) {
  if (g_met_fault_end.load() != nullptr) {
    return files::system_error_of(files::SystemCondition::invalid_argument);
  }
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return files::last_system_error();
  if ((current.ss_flags & SS_DISABLE) != 0) {
    void* pages = map_pages(kAlternateStackBytes);
    if (pages == nullptr) return files::system_error_of_number(ENOMEM);
    stack_t stack{};
    stack.ss_sp = pages;
    stack.ss_size = kAlternateStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
      const auto failed = files::last_system_error();
      unmap_pages(pages, kAlternateStackBytes);
      return failed;
    }
  }
  g_met_fault_end.store(end);
  // On the alternate stack where the thread has one.
  for (const int event : kFaultsTakenFromOutside) {
    struct sigaction action {};
    if (::sigaction(event, nullptr, &action) != 0) return files::last_system_error();
    if ((action.sa_flags & SA_SIGINFO) == 0 || action.sa_sigaction != &on_fault_signal) continue;
    action.sa_flags |= SA_ONSTACK;
    if (::sigaction(event, &action, nullptr) != 0) return files::last_system_error();
  }
  return Unit{};
}

std::string_view fault_signal_words(int event) noexcept {
  switch (event) {
    case SIGABRT:
      return "SIGABRT (an abort)";
    case SIGTRAP:
      return "SIGTRAP (a trap)";
    case SIGILL:
      return "SIGILL (an illegal instruction)";
    case SIGSEGV:
      return "SIGSEGV (a memory access fault)";
    case SIGBUS:
      return "SIGBUS (a bus error)";
    case SIGFPE:
      return "SIGFPE (an arithmetic fault)";
    case SIGSYS:
      return "SIGSYS (a system call refused)";
    case SIGXFSZ:
      return "SIGXFSZ (a file past its size limit)";
    default:
      return {};
  }
}

void write_at_fault(std::span<const std::string_view> parts) noexcept {
  constexpr std::size_t kMostParts = 24;
  iovec pieces[kMostParts];
  std::size_t count = 0;
  for (const std::string_view part : parts) {
    if (count == kMostParts) break;
    pieces[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  // One write: a pipe takes a line of this size whole, so it is never mixed with another's.
  while (::writev(STDERR_FILENO, pieces, static_cast<int>(count)) < 0 && errno == EINTR) {
  }
}

std::size_t open_descriptors_at_fault(std::size_t up_to) noexcept {
  std::size_t open = 0;
  for (std::size_t number = 0; number < up_to; ++number) {
    if (::fcntl(static_cast<int>(number), F_GETFD) >= 0) ++open;
  }
  return open;
}

void end_at_fault(int status) noexcept {
  ::_exit(status);
}

AccountLimits account_limits() {
  const auto soft = [](int which) -> std::optional<std::uint64_t> {
    rlimit limit{};
    if (::getrlimit(which, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
  };
  AccountLimits limits;
  limits.address_space_bytes = soft(RLIMIT_AS);
  limits.open_files = soft(RLIMIT_NOFILE);
  // The system's own account starts processes past it.
  if (!files::runs_as_root()) limits.processes = soft(RLIMIT_NPROC);
  limits.data_segment_bytes = soft(RLIMIT_DATA);
  return limits;
}

Result<bool, files::SystemError> take_from_outside_in_front(int event,
                                                            EndEventHandler from_outside) {
  if (event <= 0 || event >= kSignalCount) {
    return files::system_error_of(files::SystemCondition::invalid_argument);
  }
  KeptHandler& kept = g_kept[event];
  if (kept.from_outside.load() != nullptr) return true;
  struct sigaction current {};
  if (::sigaction(event, nullptr, &current) != 0) return files::last_system_error();
  const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                       (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (!handled) return false;
  kept.behind = current;
  kept.from_outside.store(from_outside);
  // The kept handler's own mask and flags, so that it runs as it would have on its own.
  struct sigaction front = current;
  front.sa_flags = current.sa_flags | SA_SIGINFO;
  front.sa_sigaction = &in_front;
  if (::sigaction(event, &front, nullptr) != 0) {
    kept.from_outside.store(nullptr);
    return files::last_system_error();
  }
  return true;
}

std::span<const int> every_end_request() {
  return detail::kEveryEndRequest;
}

std::optional<int> library_signal() {
  return detail::kLibrarySignal;
}

std::optional<int> cpu_time_limit_event() {
  return SIGXCPU;
}

Status<files::SystemError> hold_on_this_thread(std::span<const int> events) {
  const sigset_t held = end_event_set(events);
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &held, nullptr); failed != 0) {
    return files::system_error_of_number(failed);
  }
  return Unit{};
}

Status<files::SystemError> release_on_this_thread(std::span<const int> events) {
  const sigset_t released = end_event_set(events);
  if (const int failed = ::pthread_sigmask(SIG_UNBLOCK, &released, nullptr); failed != 0) {
    return files::system_error_of_number(failed);
  }
  return Unit{};
}

// Its two ends: the handlers write without waiting, the reader waits.
class SignalSafePipe::Ends {
 public:
  Ends(files::UniqueFd read, files::UniqueFd write)
      : read_end(std::move(read)), write_end(std::move(write)) {}
  const files::UniqueFd read_end;
  const files::UniqueFd write_end;
};

Result<SignalSafePipe, files::SystemError> SignalSafePipe::open() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return files::last_system_error();
  files::UniqueFd read = files::own_fd(ends[0]);
  files::UniqueFd write = files::own_fd(ends[1]);
  const int flags = ::fcntl(ends[1], F_GETFL);
  if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    return files::last_system_error();
  }
  return SignalSafePipe(std::make_unique<Ends>(std::move(read), std::move(write)));
}

SignalSafePipe::SignalSafePipe(std::unique_ptr<Ends> ends) : ends_(std::move(ends)) {}
SignalSafePipe::SignalSafePipe(SignalSafePipe&&) noexcept = default;
SignalSafePipe& SignalSafePipe::operator=(SignalSafePipe&&) noexcept = default;
SignalSafePipe::~SignalSafePipe() = default;

void SignalSafePipe::put(unsigned char byte) const noexcept {
  if (!ends_) return;
  const int saved_errno = errno;
  while (::write(files::fd_of(ends_->write_end), &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

Result<std::size_t, files::SystemError> SignalSafePipe::take(std::span<unsigned char> into) const {
  if (!ends_) return files::system_error_of(files::SystemCondition::bad_handle);
  for (;;) {
    const ssize_t got = ::read(files::fd_of(ends_->read_end), into.data(), into.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return files::last_system_error();
    return static_cast<std::size_t>(got);
  }
}

files::StopToken SignalSafePipe::token() const {
  return ends_ ? files::stop_token_of(ends_->read_end.get()) : files::StopToken();
}

// The watch's thread blocks the events, so the kernel hands them to the other threads while they
// can take them; a signalfd tells it when one waits in the process's queue, and it takes one
// still waiting there `settle` later. Its wake pipe carries the handlers' wakes and its owner's
// stop.
class EndEventWatch::Body {
 public:
  Body(std::span<const int> events, std::chrono::milliseconds settle,
       std::chrono::milliseconds grace, Steps steps)
      : caught_(end_event_set(events)), settle_(settle), grace_(grace), steps_(steps) {}

  Status<> open() {
    const int signals = ::signalfd(-1, &caught_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) return Error{std::strerror(errno)};
    signals_ = files::own_fd(signals);
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return Error{std::strerror(errno)};
    wake_read_ = files::own_fd(ends[0]);
    wake_write_ = files::own_fd(ends[1]);
    return Unit{};
  }

  Status<> start() {
    // Blocked here while the thread starts, so that it begins with them blocked.
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &caught_, &before);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return Error{failure.what()};
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return Unit{};
  }

  // The thread waits on nothing else once woken.
  ~Body() {
    if (thread_.joinable()) {
      send(kWakeStop);
      thread_.join();
    }
  }

  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  void send(char byte) const noexcept {
    const int saved_errno = errno;
    [[maybe_unused]] const ssize_t written = ::write(files::fd_of(wake_write_), &byte, 1);
    errno = saved_errno;
  }

  static constexpr char kWakeLook = 's';

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr char kWakeStop = 'x';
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
      const ssize_t got = ::read(files::fd_of(wake_read_), bytes, sizeof bytes);
      if (got <= 0) return stop;
      for (ssize_t at = 0; at < got; ++at) stop = stop || bytes[at] == kWakeStop;
    }
  }

  // The events still waiting for a thread, taken here one by one.
  void take_unclaimed() {
    const timespec now{0, 0};
    siginfo_t info{};
    while (::sigtimedwait(&caught_, &info, &now) > 0) steps_.take(info.si_signo);
  }

  void run() {
    // When an event that waits for a thread is taken here, and when the grace ends.
    Clock::time_point settle_until = kNever;
    Clock::time_point end_by = kNever;
    for (;;) {
      if (end_by == kNever && steps_.ending()) end_by = Clock::now() + grace_;
      const bool settling = settle_until != kNever;
      pollfd watched[2] = {{files::fd_of(wake_read_), POLLIN, 0},
                           {settling ? -1 : files::fd_of(signals_), POLLIN, 0}};
      const int ready = ::poll(watched, 2, timeout_ms(settle_until, end_by));
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (watched[0].revents & POLLIN) != 0 && drain_wake()) return;
      if (ready > 0 && watched[1].revents != 0 && !settling) settle_until = Clock::now() + settle_;
      if (Clock::now() >= settle_until) {
        settle_until = kNever;
        take_unclaimed();
      }
      if (Clock::now() >= end_by) steps_.overdue();
    }
  }

  sigset_t caught_;
  std::chrono::milliseconds settle_;
  std::chrono::milliseconds grace_;
  Steps steps_;
  files::UniqueFd signals_;
  files::UniqueFd wake_read_;
  files::UniqueFd wake_write_;
  std::thread thread_;
};

Result<std::unique_ptr<EndEventWatch>> EndEventWatch::start(std::span<const int> events,
                                                            std::chrono::milliseconds settle,
                                                            std::chrono::milliseconds grace,
                                                            Steps steps) {
  auto body = std::make_unique<Body>(events, settle, grace, steps);
  if (auto opened = body->open(); !opened) return std::move(opened).error();
  if (auto started = body->start(); !started) return std::move(started).error();
  return std::unique_ptr<EndEventWatch>(new EndEventWatch(std::move(body)));
}

EndEventWatch::EndEventWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}

EndEventWatch::~EndEventWatch() = default;

void EndEventWatch::wake() const noexcept {
  body_->send(Body::kWakeLook);
}

}  // namespace korvel::platform
