#pragma once

// Views taken out of the main window into windows of their own. A view's window label comes
// from the view's identity, so one view never has two windows; layout and node windows (the
// torn-out workspace windows) carry a state, follow their bounds and are remembered in
// "torn-out-windows.json" so that the front end can reopen them after a restart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "core/result/result.h"
#include "core/text/terminal_text.h"
#include "protocol/app_files.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppLog;
class DetachedWindowState;
class WaitScope;
class WaitingCommandScope;

inline constexpr std::size_t kMaxWindowState = 262144;
// A window's title is one line of at most this many bytes as it is shown, from the page or from
// the saved list alike: the toolkit hands the whole title to the display in one request.
inline constexpr std::size_t kMaxWindowTitle = kOneLineBytes;
inline constexpr std::string_view kTornOutFile = "torn-out-windows.json";

struct WindowsContext {
  Shell& shell;
  // The right to the shell's window calls: the command's, or the owner's that handles the
  // window events.
  UiCaller ui;
  DetachedWindowState& windows;
  AppLog& log;
};

// "detached-<kind>-" and the first 16 hex digits of the SHA-256 of the view's identity (profile
// scope, node, vault, resource: each as its 64-bit little-endian length and its bytes).
std::string detached_window_label(proto::DetachedWindowKind kind,
                                  const std::optional<std::string>& profile_scope,
                                  const std::optional<std::string>& node_id,
                                  const std::optional<std::string>& vault_id,
                                  std::string_view resource_id);

bool is_workspace_kind(proto::DetachedWindowKind kind);

// The request's first fault in the front end's words, none when it may open.
std::optional<std::string> validate_open_request(const proto::OpenDetachedWindowRequest& request);
std::optional<std::string> check_window_state_size(const json::Value& state);

// Opens the window of the view (or brings the open one forward) and answers its label. Given a
// scope, a torn-out window's entry is saved (waited for in it) before its window opens: a save
// that fails is the answer, and no window opens.
Result<std::string> open_detached_view(WindowsContext c,
                                       const proto::OpenDetachedWindowRequest& request,
                                       const std::optional<proto::WindowBounds>& bounds,
                                       WaitScope* saved_first = nullptr);

// The front-end commands.
Result<std::string> open_detached_window(WindowsContext c,
                                         const proto::OpenDetachedWindowRequest& request,
                                         WaitScope& scope);
Result<std::uint64_t> restore_torn_out_windows(WindowsContext c,
                                               const std::optional<std::string>& profile_scope);
// A torn-out window's move back and its new state are saved (waited for in the command's scope)
// before they are answered or told: a save that fails is the answer, the entry is kept as it was,
// and the window is neither closed nor changed. The changes of one window are made one at a
// time, in the order the commands were read; a new state read before one already made is not
// made, and a window moved back takes no more changes.
Status<> return_detached_window(WindowsContext c, const std::string& label,
                                WaitingCommandScope& command);
Status<> update_detached_window_state(WindowsContext c, const std::string& label,
                                      json::Value new_state, WaitingCommandScope& command);
Status<> focus_detached_window(WindowsContext c, const std::string& label,
                               const std::optional<std::string>& session_id);
// The most detached windows a run keeps open, whatever its shell takes: the list of them is
// answered whole (list_detached_windows' answer bound is this number), and a window past it is
// refused as one past the shell's own cap is.
inline constexpr std::size_t kMostOpenDetachedWindows = 65536;
// The detached windows by label; refused in words when there are more than `most`.
Result<std::string> list_detached_windows_json(WindowsContext c, std::size_t most);
Result<std::string> detached_window_context_json(WindowsContext c, const std::string& label);

// Shows, unminimizes and focuses the window; the first failure is the answer.
Status<> bring_window_to_front(Shell& shell, UiCaller ui, std::string_view label);

// The set-up step: the file's entries of layout and node windows become the torn-out list, and
// the file's path is remembered for the saves of this run. An unreadable file is moved aside.
void load_torn_out_windows(WindowsContext c, const std::optional<std::filesystem::path>& folder);
// Asks the state's saver for a save; the calling thread (the shell's, a task's) never waits for it.
void save_torn_out_windows(WindowsContext c);
// How long a command waits for its change to be saved: the saver's wait for the folder's lock,
// its pause between saves and the write, with room for a slow disk.
inline constexpr std::chrono::seconds kTornOutSaveWait{60};
// Asks the saver for a save and waits, in `scope`, until one that holds the changes made so far
// has ended: its failure in the store's words.
Status<> save_torn_out_windows_and_wait(WindowsContext c, WaitScope& scope);
// At the application's end the torn-out windows still open go with it and stay remembered: the
// list is saved once, with their entries and last bounds in it (with none open, the last save
// asked for is made, if any), then the saver ends.
void save_torn_out_windows_at_exit(WindowsContext c);

// The shell's window events of every window.
void handle_window_event(WindowsContext c, const std::string& label, WindowEvent event);

}  // namespace korvel::app
