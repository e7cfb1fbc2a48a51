#pragma once

// The window shell is a module of its own ("libkorvel_window_shell.so" beside korvel_app on Linux),
// loaded only when a window is to be opened, so that a headless start, or one that hands its
// arguments to a running instance, loads none of the toolkit, the web view and the libraries they
// bring. The module links none of the program: what it needs of the program (the front end's files,
// the permission to open a link, the log, JSON texts, reading a page's calls) it asks of a
// WindowShellHost the program gives it, and the program reaches the module through the table below
// alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/invoker.h"
#include "app/context/app_context.h"
#include "app/context/asset_serving.h"
#include "app/log/app_log.h"
#include "app/shell/message_parts.h"
#include "app/shell/window_shell.h"

namespace korvel::app {

// The module's name, its file beside the program named as the system names a module
// (local_boundary/program_module.h).
inline constexpr std::string_view kWindowShellModule = "korvel_window_shell";
// The one symbol the module exports: a function returning its table.
inline constexpr const char* kWindowShellModuleEntry = "korvel_window_shell_module";

// The window a page's message came from, and how the shell numbers a call of that page (the
// answer under the number returns to the page) and answers it.
struct PageOrigin {
  std::string_view label;
  bool local = false;  // the page is one of the application's own
  std::function<std::uint64_t(std::uint64_t page_id)> number;
  std::function<void(std::uint64_t number, const Answer& answer)> answer;
  // The message the page is posting in parts (app/shell/message_parts.h), kept by the shell for
  // the page shown; none takes no parts.
  MessageAssembly* assembly = nullptr;
};

// What the window shell asks of the program: `quoted`, `trace` and `await_ui` from any thread
// (answers and events are given from any thread), the rest on the shell's user-interface thread.
class WindowShellHost {
 public:
  virtual ~WindowShellHost() = default;
  virtual const MainWindowConfig& main_window() const = 0;
  virtual const IconPixels& icon() const = 0;
  // The front end's file for an address of the application's origin.
  virtual AssetResponse serve_asset(std::string_view uri) = 0;
  // Whether a link the user followed out of the front end may open in the system's handler.
  virtual bool may_open_url(std::string_view uri) = 0;
  // Starts the desktop's handler of a link or a folder as the program starts every child
  // (platform/local_boundary/desktop_handler.h): its process id, which the shell reaps, or why it
  // was not started.
  virtual Result<int> start_link_handler(const std::string& uri) = 0;
  virtual void log(LogLevel level, std::string_view message,
                   std::initializer_list<LogField> fields) = 0;
  // `text` as a JSON string.
  virtual std::string quoted(std::string_view text) = 0;
  // Reads a message a page posted and hands the call it holds to `gate`. A message that cannot be
  // read is logged, and answered with why when it names the page's id.
  virtual void take_page_message(std::string_view text, const PageOrigin& page, Invoker& gate) = 0;
  // Writes a trace line to standard error without waiting on its reader.
  virtual void trace(std::string line) = 0;
  // Waits, as a task wait of `scope` (the caller's), for work carried over to the
  // user-interface thread: `start` is called at once with the callback the work calls when it is
  // done. True once it was called; false at the limit or the scope's end, and at once, without
  // calling `start`, for a scope that has already ended.
  virtual bool await_ui(WaitScope& scope,
                        const std::function<void(std::function<void()> done)>& start,
                        std::chrono::milliseconds limit) = 0;
  // The display's loss met during the shell's start, from the toolkit's first connection until
  // the program's own end for it is set (WindowShell::set_display_loss), on the thread whose call
  // met it: the program ends there (ShellStartEnds::display_lost; with `answers_not_taken`, the
  // display's answers that the window's libraries had no memory to take, on a connection the
  // display still holds: ShellStartEnds::display_answers_not_taken).
  virtual void display_lost_during_start(bool answers_not_taken) = 0;
  // The shell's start on its display is over: its loop runs, with the main window made.
  virtual void started_on_display() = 0;
  // The toolkit's connection to its X display, once open, checked where it leads
  // (platform/desktop_display.h's check_toolkit_x_connection): false when the display is none to
  // open a window on; the shell's creation then fails, and the start ends with the words given to
  // ShellStartEnds::refused.
  virtual bool accepts_x_connection(int connection) = 0;
  // Runs `load`, the web engine's first object, in which the engine sets its own handlers in the
  // program (ShellStartEnds::around_engine_load).
  virtual void around_engine_load(const std::function<void()>& load) = 0;
  // Why another window is not opened now (its page process would find too few descriptors left
  // under the account's limit, app/shell/engine_limits.h); none when it may be.
  virtual std::optional<std::string> refuses_another_window() = 0;
};

struct WindowShellModule {
  // Changes whenever the table or a type passed through it changes; a module from another build
  // is refused.
  static constexpr std::uint32_t kAbi = 13;
  std::uint32_t abi = kAbi;
  std::size_t table_size = sizeof(WindowShellModule);
  std::string_view version;  // the release the module was built for

  // The shell on this machine's display, through the toolkit's `backend` ("wayland" or "x11")
  // alone; none when that display cannot be opened. With `trace`, answers and events are also
  // written to standard error as the headless lines are.
  std::unique_ptr<WindowShell> (*create)(std::unique_ptr<WindowShellHost> host, bool trace,
                                         std::string_view backend);
  // Takes the fatal errors of the module's libraries to `end` (ShellStartEnds::engine_failed)
  // until the watch's end, from before the toolkit starts; none when a watch is taken already.
  std::unique_ptr<EngineFailureWatch> (*watch_engine_failures)(
      std::function<void(std::string cause)> end);
};

}  // namespace korvel::app
