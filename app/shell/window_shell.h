#pragma once

// The windowed shell as the program's start reaches it, whichever host makes it. A host is a
// window shell module of its own (window_shell_module.h) on one system's toolkit and web view
// (here GTK and WebKitGTK, app/shell/gtk/), with a side in the program that loads it and keeps
// the environment and the folders its web engine uses; the start asks that side for the three
// calls below and reaches the shell through WindowShell alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/call.h"
#include "app/context/app_context.h"
#include "app/log/app_log.h"
#include "app/shell/shell.h"
#include "core/result/result.h"
#include "platform/desktop_display.h"

namespace korvel::app {

class Invoker;

// The status of a program whose display went away.
inline constexpr int kDisplayLostStatus = 3;
// The status of a program whose window's libraries met a fatal error of their own (the web
// engine's sandbox that could not start, a g_error), ended in order by the program.
inline constexpr int kEngineFailedStatus = 3;

// Windows with a web view each, the front end served from the asset table under the
// application's origin, the page's calls handed to the program and the application's events
// given to the page.
class WindowShell : public Shell {
 public:
  // An answer to the call the shell numbered `id` when it took it from a page.
  virtual void answer(std::uint64_t id, const Answer& answer) = 0;
  virtual void ready(std::string_view version) = 0;
  // Opens the main window and runs until it and every other window are gone.
  virtual void run(Invoker& gate) = 0;
  // Hands every notification to the system's notification service.
  virtual void set_system_notifier(
      std::function<void(std::string_view, std::string_view, std::string_view, bool)> n) = 0;
  // Runs `work` on the user-interface thread.
  virtual void post(std::function<void()> work) = 0;
  // From any thread: the run ends as when the user closes the main window. Asked before the run
  // has begun, it ends the run as soon as the main window is open.
  virtual void quit() = 0;
  // What the display's loss runs, on the user-interface thread from within the toolkit's call
  // that met it, before the program ends with kDisplayLostStatus: the program's own end (the
  // state saved, the parts ended). Nothing is asked of the windows any more by then: a call of
  // the shell's answers its fallback at once. Set once before the run.
  virtual void set_display_loss(std::function<void()> end) = 0;
};

// Removes from the program's environment the variables the host's web engine obeys, so that no
// variable of the session changes what the engine's processes load or may do; the names removed.
// Call it before any other thread reads the environment and before any window shell is opened.
std::vector<std::string> remove_window_engine_environment();

// Names in the program's environment the signal the host's web engine is to use for its own work
// (its script runtime's, in the program and in the engine's processes), where its own would be
// one of the requests to end the program takes. Call it after the removal, under the same rule.
// The signal named, 0 for none.
int name_window_engine_signal();

// The display the window is to open on (the host's rules), settled before any thread but the
// signals' reads the environment and before the toolkit and its engine start; or the refusal's
// words.
Result<platform::ReachedDisplay> settle_display_for_window();

// A place of this run's own for what the host's web engine makes in the runtime folder (its
// sockets, its sandbox folders): it goes with this object, or earlier through its removal.
class EnginePlace {
 public:
  virtual ~EnginePlace() = default;
  // For an end that cannot wait for this object's end: any thread may run it, more than once.
  virtual std::function<void()> removal() const = 0;
  // Whether its path still leads to it (its runtime folder neither removed nor replaced since).
  virtual bool at_its_name() const = 0;
};

// While it lives, a fatal error of the window's libraries (the web engine's, its sandbox's
// launcher's, the toolkit's) ends the program through ShellStartEnds::engine_failed, never by
// their own abort; past its end, by their abort again. It is to end after the shell and the
// engine's place, before what engine_failed reaches.
class EngineFailureWatch {
 public:
  virtual ~EngineFailureWatch() = default;
};

// The shell and its engine's place; the shell is to end first, the watch last.
struct OpenedWindowShell {
  std::unique_ptr<EngineFailureWatch> failures;
  std::unique_ptr<EnginePlace> place;
  std::unique_ptr<WindowShell> shell;
};

// What the program does as the shell's start on its display goes, for the display's loss and
// freeze to end the start at any moment of it.
struct ShellStartEnds {
  // The display's loss met by the toolkit before the program's own end for it is set
  // (WindowShell::set_display_loss), from its first connection on, on the thread whose call met
  // it: ends the program there with kDisplayLostStatus, what the run made removed.
  std::function<void()> display_lost;
  // In its place when the toolkit's connection was given up by the window's libraries
  // themselves, short of memory for the display's answers, on a connection the display still
  // holds (the display is there): ends the program there with kDisplayLostStatus, in words of
  // the memory that ran out.
  std::function<void()> display_answers_not_taken;
  // The shell's start on the display is over: its loop runs, with the main window made.
  std::function<void()> started;
  // Each thing of the run's the opening makes, as it is made: its removal, for the program's end
  // at any moment from then on (any thread may run it, more than once).
  std::function<void(std::function<void()> removal)> made;
  // The display the toolkit opened refused, in words (the opening's error then).
  std::function<void(std::string words)> refused;
  // Runs `load`, the web engine's first object, which loads the engine and sets its own handlers
  // in the program: on the opening thread, before the engine starts a thread or a process of its
  // own. None runs `load` alone.
  std::function<void(const std::function<void()>& load)> around_engine_load;
  // A fatal error the window's libraries raised, its cause in words, from before the toolkit
  // starts until the watch's end (OpenedWindowShell::failures), on the thread that raised it,
  // which may hold the toolkit's or the engine's locks: ends the program there with
  // kEngineFailedStatus, asking nothing of either, and does not return (EndDeadline::end_at_once).
  std::function<void(std::string cause)> engine_failed;
};

// Whether an opening's failure was the display's: the toolkit could not open the display that
// answered the program's own check (it was lost or froze since, or refuses the toolkit).
enum class WindowShellFailure { display_not_opened = 1 };

// The shell on `display`, or why there is none: the host's module beside the program cannot be
// loaded, the display was refused (`display`'s error), the engine's place beneath
// `engine_folder` (the user's runtime folder, or the cache folder when none is named) cannot be
// made, or the display cannot be opened. Opened only once no running instance took the start.
Result<OpenedWindowShell> open_window_shell(
    const GeneratedContext& context, AppLog& log, bool trace,
    const Result<platform::ReachedDisplay>& display,
    const std::optional<std::filesystem::path>& engine_folder, const ShellStartEnds& ends);

// Once the shell and its web engine's processes have ended: what the engine left of this run in
// `runtime` (the user's runtime folder, or the cache folder when none is named, where the engine
// keeps its things then) is removed; the words of each part that could not be.
std::vector<std::string> remove_window_engine_leftovers(const std::filesystem::path& runtime);
// What the engine left there of earlier runs whose process no longer runs (a run killed, or one
// whose end could not remove it), their places among it: removed at a window's start, as that
// run's own end would have; the words of each part that could not be.
std::vector<std::string> remove_ended_runs_engine_leftovers(const std::filesystem::path& runtime);
// For an end the display holds past its grace, which cannot end the windows: the web engine's
// processes of this run are ended at once, so that none outlives the program.
void end_window_engine_processes();

// Held from the shell's opening to past the shell's end: then, the web engine's processes of this
// run that are stopped (by a signal or a tracer: each would take no step until let go on, the end
// the engine asked of it included) are ended at once, and every process below them, so that none
// outlives the program; those running end by themselves.
class EngineProcessesOutlived {
 public:
  EngineProcessesOutlived() = default;
  ~EngineProcessesOutlived();
  EngineProcessesOutlived(const EngineProcessesOutlived&) = delete;
  EngineProcessesOutlived& operator=(const EngineProcessesOutlived&) = delete;
};

}  // namespace korvel::app
