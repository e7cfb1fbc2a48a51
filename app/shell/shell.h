#pragma once

// What the commands and hooks ask of the application shell: events to the front end, windows by
// label, monitors and the pointer, dialogs and the shell's other services. The windowed shell
// and the headless one (lines on standard input and output) implement it. Every method may be
// called from any thread; a windowed shell carries the work over to its user-interface thread.
// A method that does so and waits for the work takes the caller's right to make that call first
// (ui_caller.h): a scope to wait in, or the shell's own thread, where the work runs at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/event_sink.h"
#include "app/shell/placement.h"
#include "app/shell/ui_caller.h"
#include "core/result/result.h"
#include "protocol/app_files.h"

namespace korvel::app {

// A window to create. Positions and sizes are logical pixels; no position lets the system
// place it.
struct WindowSpec {
  std::string label;
  std::string title;
  std::string page = "index.html";
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool focus = true;
  bool focusable = true;
  bool skip_taskbar = false;
  bool all_workspaces = false;
};

enum class WindowEvent { moved, resized, close_requested, destroyed, focused };

// What a page can read of its window. Positions and sizes in physical pixels.
struct WindowState {
  std::string title;
  bool visible = true, focused = false, maximized = false, minimized = false;
  bool fullscreen = false, decorated = true, resizable = true, always_on_top = false;
  double scale = 1;
  double x = 0, y = 0;           // outer position
  double width = 0, height = 0;  // inner size
  double outer_width = 0, outer_height = 0;
};
using WindowEventSink = std::function<void(const std::string& label, WindowEvent event)>;

// How long a dialog waits for the user before it closes unanswered, and a clipboard read for
// the program that owns the clipboard.
inline constexpr auto kDialogAnswerLimit = std::chrono::minutes(15);
inline constexpr auto kClipboardReadLimit = std::chrono::seconds(3);
inline constexpr std::string_view kDialogUnansweredText = "the dialog was not answered in time";
inline constexpr std::string_view kClipboardSilentText =
    "the program that holds the clipboard did not answer in time";
// A display without a seat (a compositor with no keyboard or pointer, such as a headless one) has
// no clipboard to put anything on.
inline constexpr std::string_view kNoSeatClipboardText =
    "the display has no seat (no keyboard or pointer), so it keeps no clipboard; nothing was "
    "copied";

// The user's choice in a file dialog: none when cancelled.
using PickedPaths = std::optional<std::vector<std::string>>;

// Where a file dialog opens, as its default path was found to be before the dialog is shown (the
// window's thread never looks at a path): a folder to open in, a name to propose in it, or a file
// to select. Each is set only when the look answered in time.
struct DialogPlace {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  std::optional<std::string> file;
};

// A message, open or save dialog as the page asks for it.
struct DialogRequest {
  enum class Kind { message, open, save };
  Kind kind = Kind::message;
  std::string title;
  std::string message;                      // message dialogs
  std::string level = "info";               // "info", "warning" or "error"
  std::optional<std::string> ok_label;      // message dialogs
  std::optional<std::string> cancel_label;  // present: the dialog asks, with two buttons
  bool multiple = false, directory = false;
  std::optional<std::string> default_path;                                // as the page gave it
  DialogPlace place;                                                      // what a look at it found
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// The user's answer: the chosen paths (none when cancelled), or for a message whether they
// pressed the first button.
struct DialogAnswer {
  PickedPaths paths;
  bool confirmed = false;
};

// One entry of a pop-up menu; a chosen entry's id reaches the window's page.
struct PopupEntry {
  std::string id, text;
  bool enabled = true, separator = false;
  std::optional<bool> checked;
  std::vector<PopupEntry> children;
};

inline constexpr std::size_t kMaxDetachedWindows = 32;

class Shell : public EventSink {
 public:
  // Opens a folder or a file with the system's file manager.
  virtual void reveal(std::string_view path) = 0;
  // Shows an item in the file manager: a folder opened, a file selected in its folder.
  virtual Status<> reveal_item(std::string_view path, bool is_folder) {
    (void)is_folder;
    reveal(path);
    return Unit{};
  }
  // Opens an address with the system's handler for it.
  virtual Status<> open_url(std::string_view url) = 0;
  virtual void request_attention(UiCaller ui, std::string_view label) = 0;
  // A system notification; a click on it reaches the application with `target`.
  virtual void notify(std::string_view title, std::string_view body, std::string_view target,
                      bool silent) = 0;

  virtual bool has_window(UiCaller ui, std::string_view label) = 0;
  // How many detached windows may be open at once: each window of the windowed shell runs a web
  // process of its own (about 100 MiB), so kMaxDetachedWindows of them take some 3 GiB; none for a
  // shell whose windows take no such process.
  virtual std::optional<std::size_t> detached_window_cap() const = 0;
  virtual Status<> create_window(UiCaller ui, const WindowSpec& window_form) = 0;
  virtual Status<> show_window(UiCaller ui, std::string_view label) = 0;
  virtual Status<> unminimize_window(UiCaller ui, std::string_view label) = 0;
  virtual Status<> focus_window(UiCaller ui, std::string_view label) = 0;
  virtual Status<> hide_window(UiCaller ui, std::string_view label) = 0;
  // Destroys the window without asking it to close.
  virtual Status<> destroy_window(UiCaller ui, std::string_view label) = 0;
  virtual Status<> move_window_physical(UiCaller ui, std::string_view label, std::int32_t x,
                                        std::int32_t y) = 0;
  // Outer position and inner size divided by the window's scale factor.
  virtual std::optional<proto::WindowBounds> window_logical_bounds(UiCaller ui,
                                                                   std::string_view label) = 0;
  // Whether the display tells a window where it is: a Wayland compositor places each window and
  // tells no client, and there window_logical_bounds's position is none of the window's.
  virtual bool tells_window_positions() const { return true; }
  virtual Result<std::vector<Monitor>> monitors(UiCaller ui) = 0;
  virtual std::optional<PhysicalPoint> pointer_position(UiCaller ui) = 0;
  // What the page of a window can ask of its own window.
  enum class WindowAction { close, minimize, toggle_maximize, start_dragging };
  virtual Status<> window_action(UiCaller ui, std::string_view label, WindowAction action) = 0;
  virtual std::optional<WindowState> window_state(UiCaller ui, std::string_view label) = 0;
  // The system clipboard's text (none when it holds none), and putting text on it. A read waits
  // for the clipboard's owner, another program, at most kClipboardReadLimit; its error says why
  // there is no answer (the owner's silence, the caller's end). A write is refused in words where
  // the display keeps no clipboard (kNoSeatClipboardText).
  virtual Result<std::optional<std::string>> clipboard_text(UiCaller ui) = 0;
  virtual Status<> set_clipboard_text(UiCaller ui, std::string_view text) = 0;
  // The page of a window starts or stops receiving an event; listen answers the listener's id.
  virtual std::uint64_t listen(UiCaller ui, std::string_view label, std::string_view event) = 0;
  virtual void unlisten(UiCaller ui, std::string_view label, std::uint64_t id) = 0;
  // Where the window events of every window go; set once before windows open.
  virtual void set_window_event_sink(WindowEventSink sink) = 0;

  // Opens the system's open-several-files dialog (image mode when `photos`) and returns at once:
  // `done` is called once, on any thread, with the user's choice, or with an error once the
  // dialog goes unanswered (kDialogAnswerLimit passed, the shell closed and closed the dialog).
  // A command waits for it through app/shell/dialog_wait.h.
  virtual void open_file_picker(bool photos, std::function<void(Result<PickedPaths>)> done) = 0;
  // Any other dialog, the same way.
  virtual void open_dialog(const DialogRequest& request,
                           std::function<void(Result<DialogAnswer>)> done) = 0;

  // Every window's label.
  virtual std::vector<std::string> window_labels(UiCaller ui) = 0;
  // "light" or "dark" as the desktop prefers; none when it says neither.
  virtual std::optional<std::string> theme(UiCaller ui) = 0;
  // The files on the clipboard as paths (none when it holds none), and putting paths on it
  // (refused as a text's write is).
  virtual Result<std::optional<std::vector<std::string>>> clipboard_files(UiCaller ui) = 0;
  virtual Status<> set_clipboard_files(UiCaller ui, const std::vector<std::string>& paths) = 0;
  // The clipboard's image as PNG bytes; none when it holds none.
  virtual Result<std::optional<std::string>> clipboard_image_png(UiCaller ui) = 0;
  // Whether the clipboard offers text, files or an image: only the list of what it offers is
  // asked for, never its data, within the same limit as a read.
  enum class ClipboardKind { text, files, image };
  virtual Result<bool> clipboard_offers(UiCaller ui, ClipboardKind kind) = 0;
  // Shows a pop-up menu in a window, at a point of the window (logical pixels) or the pointer.
  // The id of an entry the user chooses goes to that window's page as the event "menu-event".
  virtual Status<> popup_menu(UiCaller ui, std::string_view label,
                              const std::vector<PopupEntry>& entries,
                              std::optional<PhysicalPoint> at) = 0;
};

}  // namespace korvel::app
