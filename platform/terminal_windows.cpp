#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "core/files/handle_windows.h"
#include "platform/detail/no_wait_write_windows.h"
#include "platform/terminal.h"

namespace korvel::platform {

namespace {

DWORD standard_of(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STD_INPUT_HANDLE;
    case StandardStream::output:
      return STD_OUTPUT_HANDLE;
    case StandardStream::error:
      break;
  }
  return STD_ERROR_HANDLE;
}

// A console's handle: a character device whose console mode can be read (the null device is a
// character device too, and no console).
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

HANDLE standard(StandardStream stream) {
  return ::GetStdHandle(standard_of(stream));
}

// The console's modes as they were before prepare_console, given back at the program's end: a
// console's modes and code page are the console's, and outlive the program. Written once at the
// start, before anything else runs; read at the end, also by an end event's handler on a thread
// of the system's (give_console_back_now). A zero code page was not changed; a mode is given
// back only when `changed` says so.
struct ConsoleBefore {
  std::atomic<UINT> output_code_page{0};
  std::atomic<DWORD> output_mode{0};
  std::atomic<DWORD> error_mode{0};
  std::atomic<bool> output_changed{false};
  std::atomic<bool> error_changed{false};
};
static_assert(std::atomic<UINT>::is_always_lock_free, "used from an end event's handler");

ConsoleBefore& console_before() {
  static ConsoleBefore before;
  return before;
}

void give_console_back() {
  const ConsoleBefore& before = console_before();
  if (before.output_changed.load())
    (void)::SetConsoleMode(standard(StandardStream::output), before.output_mode.load());
  if (before.error_changed.load())
    (void)::SetConsoleMode(standard(StandardStream::error), before.error_mode.load());
  if (const UINT code_page = before.output_code_page.load(); code_page != 0)
    (void)::SetConsoleOutputCP(code_page);
}

// Virtual-terminal processing on for the console stream: whether it shows escapes now. The mode
// before is saved before the change is made, so that an end at once in between gives it back.
bool show_escapes(HANDLE handle, std::atomic<DWORD>& before, std::atomic<bool>& changed) {
  DWORD mode = 0;
  if (!is_console(handle) || !::GetConsoleMode(handle, &mode)) return false;
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (wanted == mode) return true;
  before.store(mode);
  changed.store(true);
  if (::SetConsoleMode(handle, wanted)) return true;
  changed.store(false);
  return false;
}

}  // namespace

bool is_terminal(StandardStream stream) {
  return is_console(standard(stream));
}

bool is_terminal(files::NativeHandle handle) {
  return handle.valid() && is_console(files::win_handle_of(handle));
}

// A console that closes tells its programs by CTRL_CLOSE_EVENT, the hang-up's own event, before
// any write to it fails: a failed write is never its closing.
bool terminal_hung_up(StandardStream) {
  return false;
}

ConsoleEscapes prepare_console() {
  ConsoleBefore& before = console_before();
  const UINT code_page = ::GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8) {
    before.output_code_page.store(code_page);
    if (!::SetConsoleOutputCP(CP_UTF8)) before.output_code_page.store(0);
  }
  ConsoleEscapes escapes;
  escapes.output =
      show_escapes(standard(StandardStream::output), before.output_mode, before.output_changed);
  escapes.error =
      show_escapes(standard(StandardStream::error), before.error_mode, before.error_changed);
  if (before.output_code_page.load() != 0 || before.output_changed.load() ||
      before.error_changed.load()) {
    (void)std::atexit(&give_console_back);
  }
  return escapes;
}

void give_console_back_now() {
  give_console_back();
}

namespace {

// The echo change, where an end event's handler finds it, in the order the Linux body keeps:
// the modes are saved before the state says the echo is off, and the state says it is being
// given back before the modes are.
enum EchoState : int { kUntouched = 0, kEchoOff = 1, kGivingBack = 2 };
struct EchoChange {
  std::atomic<DWORD> saved_modes{0};
  std::atomic<DWORD> quiet_modes{0};
  std::atomic<int> state{kUntouched};
};
static_assert(std::atomic<DWORD>::is_always_lock_free, "used from an end event's handler");

EchoChange& echo_change() {
  static EchoChange change;
  return change;
}

void set_input_modes(DWORD modes) {
  (void)::SetConsoleMode(standard(StandardStream::input), modes);
}

}  // namespace

bool turn_input_echo_off() {
  const HANDLE input = standard(StandardStream::input);
  DWORD saved = 0;
  if (!is_console(input) || !::GetConsoleMode(input, &saved)) return false;
  // The console echoes only in its line mode, which stays: a line is still read whole.
  const DWORD quiet = saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
  EchoChange& change = echo_change();
  change.saved_modes.store(saved);
  change.quiet_modes.store(quiet);
  change.state.store(kEchoOff);
  if (::SetConsoleMode(input, quiet)) return true;
  change.state.store(kUntouched);
  return false;
}

void give_back_input_echo() {
  EchoChange& change = echo_change();
  if (change.state.exchange(kGivingBack) == kUntouched) {
    change.state.store(kUntouched);
    return;
  }
  set_input_modes(change.saved_modes.load());
  discard_typed_input_now();
  change.state.store(kUntouched);
}

void give_back_input_echo_now() {
  const EchoChange& change = echo_change();
  if (change.state.load() == kUntouched) return;
  set_input_modes(change.saved_modes.load());
  discard_typed_input_now();
}

void turn_input_echo_off_again_now() {
  const EchoChange& change = echo_change();
  if (change.state.load() != kEchoOff) return;
  set_input_modes(change.quiet_modes.load());
}

// A console has no foreground and background of its programs: what is typed there goes to every
// program attached to it that reads, so a program whose stream is a console is in its foreground.
bool in_foreground_now(StandardStream stream) {
  return is_terminal(stream);
}

void discard_typed_input_now() {
  const HANDLE input = standard(StandardStream::input);
  if (is_console(input)) (void)::FlushConsoleInputBuffer(input);
}

// Written without waiting (a console or a file as it is, a pipe only with what fits), so that
// the bound `within` is never reached here.
void write_output_now(std::string_view bytes, std::chrono::milliseconds /*within*/) {
  detail::write_without_waiting(standard(StandardStream::output), bytes);
}

// A console stops no program: nothing is caught.
void catch_terminal_pauses(const TerminalPauseSteps& /*steps*/) {}

void release_terminal_pauses() {}

}  // namespace korvel::platform
