#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/end_events.h"

namespace korvel::platform {

namespace {

// The events this body hands over, by their numbers; one slot each.
constexpr int kSlots = 3;
constexpr int slot_of(int event) {
  return event == kInterruptEvent    ? 0
         : event == kHangUpEvent     ? 1
         : event == kEndRequestEvent ? 2
                                     : -1;
}

// What the console's handler does for each event, as the process's signal actions are on Linux:
// process-wide, set by catch_end_event and release_end_event, read by the handler on the system's
// threads. Atomics alone, so that the handler never waits for a setter.
struct Caught {
  std::atomic<EndEventHandler> handler{nullptr};
  std::atomic<bool> one_at_a_time{false};
};

struct ConsoleHandling {
  Caught events[kSlots];
  std::atomic<bool> installed{false};
  // The one-at-a-time handlers' turn: the system may run the console handler on several threads.
  SRWLOCK turn = SRWLOCK_INIT;
};

ConsoleHandling& console_handling() {
  static ConsoleHandling handling;
  return handling;
}

int event_of(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kInterruptEvent;
    case CTRL_CLOSE_EVENT:
      return kHangUpEvent;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kEndRequestEvent;
    default:
      return -1;
  }
}

BOOL WINAPI on_console_event(DWORD control) {
  const int event = event_of(control);
  const int slot = slot_of(event);
  if (slot < 0) return FALSE;
  ConsoleHandling& handling = console_handling();
  const EndEventHandler handler = handling.events[slot].handler.load();
  // Not caught: the next handler, the system's own at last, ends the process.
  if (handler == nullptr) return FALSE;
  const bool alone = handling.events[slot].one_at_a_time.load();
  if (alone) ::AcquireSRWLockExclusive(&handling.turn);
  handler(event);
  if (alone) ::ReleaseSRWLockExclusive(&handling.turn);
  if (control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT) return TRUE;
  // The system ends the process once this returns: it waits here for the program's own end,
  // which the system bounds in turn.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

// Ctrl+C started ignored (the flag a process group's start sets) is never handed to a handler:
// it stays ignored whatever is caught, which is what keep_ignored asks. The call still answers
// true: the flag cannot be read through the system's documented calls.
Result<bool, files::SystemError> catch_end_event(int event, const EndEventHandling& how) {
  // The console has no quit to hand over: caught as it is, since none ever comes.
  if (event == kQuitEvent) return true;
  const int slot = slot_of(event);
  if (slot < 0) return files::system_error_of_code(ERROR_INVALID_PARAMETER);
  ConsoleHandling& handling = console_handling();
  handling.events[slot].one_at_a_time.store(how.one_at_a_time);
  handling.events[slot].handler.store(how.handler);
  if (!handling.installed.exchange(true) && !::SetConsoleCtrlHandler(&on_console_event, TRUE)) {
    const files::SystemError failed = files::last_system_error();
    handling.installed.store(false);
    handling.events[slot].handler.store(nullptr);
    return failed;
  }
  return true;
}

void release_end_event(int event) {
  const int slot = slot_of(event);
  if (slot >= 0) console_handling().events[slot].handler.store(nullptr);
}

Status<files::SystemError> take_closed_output_as_failed_write() {
  return Unit{};
}

std::span<const int> every_end_request() {
  static constexpr int kRequests[] = {kInterruptEvent, kEndRequestEvent, kHangUpEvent, kQuitEvent};
  return kRequests;
}

std::span<const int> faults_taken_from_outside() {
  return {};
}

Status<files::SystemError> take_faults_from_outside(EndEventHandler) {
  return Unit{};
}

Status<files::SystemError> end_met_faults_with(MetFaultEnd) {
  return Unit{};
}

std::string_view fault_signal_words(int) noexcept {
  return {};
}

void write_at_fault(std::span<const std::string_view>) noexcept {}

std::size_t open_descriptors_at_fault(std::size_t) noexcept {
  return 0;
}

void end_at_fault(int status) noexcept {
  std::_Exit(status);
}

AccountLimits account_limits() {
  return {};
}

std::optional<int> library_signal() {
  return std::nullopt;
}

std::optional<int> cpu_time_limit_event() {
  return std::nullopt;
}

void release_end_event_held_by(int, EndEventHandler) {}

Result<bool, files::SystemError> take_from_outside_in_front(int, EndEventHandler) {
  return false;
}

Status<files::SystemError> hold_on_this_thread(std::span<const int>) {
  return Unit{};
}

Status<files::SystemError> release_on_this_thread(std::span<const int>) {
  return Unit{};
}

// An anonymous pipe whose write end never waits (PIPE_NOWAIT), and a manual-reset event set while
// a put byte waits, which is the token: a pipe's handle is never signalled for its bytes.
class SignalSafePipe::Ends {
 public:
  files::UniqueFd read_end;
  files::UniqueFd write_end;
  files::UniqueFd waiting;
};

Result<SignalSafePipe, files::SystemError> SignalSafePipe::open() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return files::last_system_error();
  auto ends = std::make_unique<Ends>();
  ends->read_end = files::own_win_handle(read);
  ends->write_end = files::own_win_handle(write);
  DWORD no_wait = PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(write, &no_wait, nullptr, nullptr)) {
    return files::last_system_error();
  }
  ends->waiting = files::own_win_handle(
      ::CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS));
  if (!ends->waiting.valid()) return files::last_system_error();
  return SignalSafePipe(std::move(ends));
}

SignalSafePipe::SignalSafePipe(std::unique_ptr<Ends> ends) : ends_(std::move(ends)) {}
SignalSafePipe::SignalSafePipe(SignalSafePipe&&) noexcept = default;
SignalSafePipe& SignalSafePipe::operator=(SignalSafePipe&&) noexcept = default;
SignalSafePipe::~SignalSafePipe() = default;

void SignalSafePipe::put(unsigned char byte) const noexcept {
  if (!ends_) return;
  const DWORD saved = ::GetLastError();
  DWORD written = 0;
  (void)::WriteFile(files::win_handle_of(ends_->write_end), &byte, 1, &written, nullptr);
  (void)::SetEvent(files::win_handle_of(ends_->waiting));
  ::SetLastError(saved);
}

Result<std::size_t, files::SystemError> SignalSafePipe::take(std::span<unsigned char> into) const {
  if (!ends_) return files::system_error_of(files::SystemCondition::bad_handle);
  const HANDLE read = files::win_handle_of(ends_->read_end);
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
  if (!::ReadFile(read, into.data(), asked, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return files::last_system_error();
  }
  // Cleared before the look, so that a byte put after it sets the event again.
  (void)::ResetEvent(files::win_handle_of(ends_->waiting));
  DWORD left = 0;
  if (!::PeekNamedPipe(read, nullptr, 0, nullptr, &left, nullptr) || left != 0) {
    (void)::SetEvent(files::win_handle_of(ends_->waiting));
  }
  return static_cast<std::size_t>(got);
}

files::StopToken SignalSafePipe::token() const {
  return ends_ ? files::stop_token_of(ends_->waiting.get()) : files::StopToken();
}

// Windows hands each console event to a thread of its own, so no event waits for a thread here:
// the watch keeps the end's grace alone. Its thread waits on an auto-reset event that the
// handlers' wakes and its owner's stop set.
class EndEventWatch::Body {
 public:
  Body(std::chrono::milliseconds grace, Steps steps) : grace_(grace), steps_(steps) {}

  Status<> open() {
    wake_ = files::own_win_handle(::CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS));
    if (!wake_.valid()) return Error{files::os_error_text(files::last_system_error())};
    return Unit{};
  }

  Status<> start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& failure) {
      return Error{failure.what()};
    }
    return Unit{};
  }

  ~Body() {
    if (thread_.joinable()) {
      stop_.store(true);
      send();
      thread_.join();
    }
  }

  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  void send() const noexcept { (void)::SetEvent(files::win_handle_of(wake_)); }

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    std::optional<Clock::time_point> end_by;
    while (!stop_.load()) {
      if (!end_by && steps_.ending()) end_by = Clock::now() + grace_;
      DWORD wait = INFINITE;
      if (end_by) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_by - Clock::now());
        wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
      }
      if (::WaitForSingleObject(files::win_handle_of(wake_), wait) == WAIT_FAILED) return;
      if (stop_.load()) return;
      if (end_by && Clock::now() >= *end_by) steps_.overdue();
    }
  }

  std::chrono::milliseconds grace_;
  Steps steps_;
  files::UniqueFd wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Result<std::unique_ptr<EndEventWatch>> EndEventWatch::start(std::span<const int> /*events*/,
                                                            std::chrono::milliseconds /*settle*/,
                                                            std::chrono::milliseconds grace,
                                                            Steps steps) {
  auto body = std::make_unique<Body>(grace, steps);
  if (auto opened = body->open(); !opened) return std::move(opened).error();
  if (auto started = body->start(); !started) return std::move(started).error();
  return std::unique_ptr<EndEventWatch>(new EndEventWatch(std::move(body)));
}

EndEventWatch::EndEventWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}

EndEventWatch::~EndEventWatch() = default;

void EndEventWatch::wake() const noexcept {
  body_->send();
}

}  // namespace korvel::platform
