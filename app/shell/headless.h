#pragma once

// The shell without a display: commands and operations arrive as JSON lines on standard input;
// answers, events and the shell's side effects leave as JSON lines on standard output, each
// written whole by a writer of their own (app/waits/line_writer.h), so no caller waits on the
// front end. A front end that closes its end of the output, or that has taken nothing of it for
// a few seconds while lines waited, is gone: nothing more is written to it and no more lines are
// read. Windows are a table of labels and bounds; the
// monitors and the pointer come from KORVEL_HEADLESS_MONITORS and KORVEL_HEADLESS_POINTER.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/call.h"
#include "app/context/app_context.h"
#include "app/shell/invoke_message.h"
#include "app/shell/line_input.h"
#include "app/shell/shell.h"
#include "app/waits/line_writer.h"

namespace korvel::app {

class Invoker;

class HeadlessShell final : public Shell {
 public:
  // `input` gives the lines and `out` takes them; `log` takes what the lines cannot say (may be
  // null); `main` is the configured main window, there from the start; `monitors` and `pointer`
  // as the test environment gives them (none: one 1920 by 1080 monitor and no pointer).
  HeadlessShell(std::unique_ptr<LineInput> input, std::FILE* out, AppLog* log,
                const MainWindowConfig& main, std::optional<std::string> monitors,
                std::optional<std::string> pointer);

  Status<> deliver(std::string_view event, std::string_view to, std::string_view payload) override;
  void reveal(std::string_view path) override;
  Status<> open_url(std::string_view url) override;
  void request_attention(UiCaller ui, std::string_view label) override;
  void notify(std::string_view title, std::string_view body, std::string_view target,
              bool silent) override;

  bool has_window(UiCaller ui, std::string_view label) override;
  // Its windows are lines of its output, with no web process behind them.
  std::optional<std::size_t> detached_window_cap() const override { return std::nullopt; }
  Status<> create_window(UiCaller ui, const WindowSpec& requested) override;
  Status<> show_window(UiCaller ui, std::string_view label) override;
  Status<> unminimize_window(UiCaller ui, std::string_view label) override;
  Status<> focus_window(UiCaller ui, std::string_view label) override;
  Status<> hide_window(UiCaller ui, std::string_view label) override;
  Status<> destroy_window(UiCaller ui, std::string_view label) override;
  Status<> move_window_physical(UiCaller ui, std::string_view label, std::int32_t x,
                                std::int32_t y) override;
  std::optional<proto::WindowBounds> window_logical_bounds(UiCaller ui,
                                                           std::string_view label) override;
  Result<std::vector<Monitor>> monitors(UiCaller ui) override;
  std::optional<PhysicalPoint> pointer_position(UiCaller ui) override;
  Status<> window_action(UiCaller ui, std::string_view label, WindowAction action) override;
  std::optional<WindowState> window_state(UiCaller ui, std::string_view label) override;
  Result<std::optional<std::string>> clipboard_text(UiCaller ui) override;
  Status<> set_clipboard_text(UiCaller ui, std::string_view text) override;
  std::uint64_t listen(UiCaller ui, std::string_view label, std::string_view event) override;
  void unlisten(UiCaller ui, std::string_view label, std::uint64_t id) override;
  void set_window_event_sink(WindowEventSink sink) override;
  void open_file_picker(bool photos, std::function<void(Result<PickedPaths>)> done) override;
  void open_dialog(const DialogRequest& request,
                   std::function<void(Result<DialogAnswer>)> done) override;
  std::vector<std::string> window_labels(UiCaller ui) override;
  std::optional<std::string> theme(UiCaller ui) override;
  Result<std::optional<std::vector<std::string>>> clipboard_files(UiCaller ui) override;
  Status<> set_clipboard_files(UiCaller ui, const std::vector<std::string>& paths) override;
  Result<std::optional<std::string>> clipboard_image_png(UiCaller ui) override;
  Result<bool> clipboard_offers(UiCaller ui, ClipboardKind kind) override;
  Status<> popup_menu(UiCaller ui, std::string_view label, const std::vector<PopupEntry>& entries,
                      std::optional<PhysicalPoint> at) override;

  // Also hands every notification to the system (the session bus) when one answers.
  void set_system_notifier(
      std::function<void(std::string_view, std::string_view, std::string_view, bool)> notifier);
  // Where a click on a notification (the "notification_click" line) goes, with its target; set
  // once before the run.
  void set_notification_activation(std::function<void(std::string_view target)> activated);

  void ready(std::string_view version);
  void answer(std::uint64_t id, const Answer& answer);
  // The application's end has begun: nothing waits on the front end past a short while.
  void begin_end();

  // Where a command line's call goes: the gate when running, anything else for a check of the
  // line reading alone.
  using CallSink = std::function<void(Call call, CallOrigin origin)>;

  // Reads lines until "exit", the end of input or stop_reading(), handing commands to the gate.
  // Dialogs still open at the end are answered as cancelled.
  void run(Invoker& gate, const GeneratedContext& context);
  void run(const CallSink& invoke, const GeneratedContext& context);
  // From any thread, for a signal that asks for the end: the run ends as at the end of input,
  // without the line under way.
  void stop_reading();
  // The same for the application's own end after an update's install has begun.
  void end_for_update();

  // One input line; false when it asks to exit.
  bool handle_line(std::string_view line, const CallSink& invoke, const GeneratedContext& context);

 private:
  struct Window {
    std::string title;
    std::optional<double> x, y;
    double width = 0, height = 0;
    bool visible = false;
    bool decorated = true;
    bool resizable = true;
  };

  // What stopped the reading of the input when it was not the input itself.
  enum class EndCause { none, signal, output_closed, update };
  // The writer found the output closed: the program ends, and says so.
  void output_closed();
  void write_line(std::string line);
  bool holds_window(std::string_view label);
  Status<> remove_window(std::string_view label);
  void shell_line(std::string_view body);
  void window_opened_line(std::string_view label, const Window& w);
  void window_event(const json::Object& op);
  void dialog_answer(const json::Object& op);
  void unreadable_line(std::size_t length, const UnreadableInvoke& why);
  // A line longer than kMaxHeadlessLine, of which `head` is the beginning.
  void skipped_line(std::string_view head, std::size_t length);
  // A line there was no memory to hold, to read or to handle: its command (named in `head`, the
  // whole line or its first bytes) is refused, the refusal tried again while memory is short,
  // until it is written or the end comes.
  void refuse_for_memory(std::string_view head);
  // Writes the dialog's line (`fields` go after its id); its answer goes to `done`.
  void open_dialog_line(std::string_view fields, std::function<void(DialogAnswer)> done);
  void raise(const std::string& label, WindowEvent event);

  std::unique_ptr<LineInput> input_;
  AppLog* log_;
  std::atomic<EndCause> end_cause_{EndCause::none};
  LineWriter out_;

  std::vector<Monitor> monitors_;
  std::optional<PhysicalPoint> pointer_;

  std::mutex windows_mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::uint64_t next_listener_ = 1;
  std::optional<std::string> clipboard_;  // a clipboard of the process's own
  std::optional<std::vector<std::string>> clipboard_files_;
  WindowEventSink sink_;

  std::mutex dialogs_mutex_;
  std::uint64_t next_dialog_ = 1;
  std::map<std::uint64_t, std::function<void(DialogAnswer)>> dialogs_;  // open, by id
  bool closing_ = false;

  std::function<void(std::string_view, std::string_view, std::string_view, bool)> notifier_;
  std::function<void(std::string_view target)> activated_;
};

// The longest input line read; a longer one is skipped whole.
inline constexpr std::size_t kMaxHeadlessLine = std::size_t{96} << 20;
// How long the front end may still take lines once the application's end has begun.
inline constexpr std::chrono::milliseconds kEndWriteLimit{1000};

}  // namespace korvel::app
