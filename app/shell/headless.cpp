/*
 * Plays the desktop's part without one: windows, clipboard and dialogs are kept in memory, and
 * what a user would see goes out as JSON lines. The reading loop takes input lines one at a time
 * and sorts them into operations, handled here, and calls, passed to the sink, whose results come
 * back through answer under the call's id. One mutex guards the windows, both clipboards and the
 * listener numbers, another the open dialogs and the closing flag. Callbacks are run with both let
 * go, as they may call back into the shell. The first cause of the end to arrive is the one kept.
 */
#include "app/shell/headless.h"

#include <chrono>

#include "app/api/invoker.h"
#include "app/context/asset_serving.h"
#include "app/log/app_log.h"
#include "app/shell/invoke_message.h"
#include "app/waits/standard_error_words.h"
#include "app/waits/task_pool.h"
#include "core/text/base64.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::app {
namespace {

// A position not yet known is written as null, which the reader can tell from a window placed at
// 0.
std::string number_or_null(const std::optional<double>& v) {
  return v ? codec::to_json_text(*v) : std::string("null");
}

// A missing key and a value that is no number both give none, so a caller keeps what it had. Whole
// numbers become doubles, exact up to 2^53.
std::optional<double> number(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::U64:
      return static_cast<double>(v->as_u64());
    case json::Kind::I64:
      return static_cast<double>(v->as_i64());
    case json::Kind::F64:
      return v->as_f64();
    default:
      return std::nullopt;
  }
}

// A value of another kind reads as missing: a line with "op":5 has no operation for handle_line
// and goes on to be checked as a call.
std::optional<std::string> text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

// How long a refusal that found no memory waits before it is tried again.
constexpr std::chrono::milliseconds kRefusalRetry{20};

Error no_window(std::string_view label) {
  return Error{"window not found: " + std::string(label)};
}

}  // namespace

// The main window is entered as visible and without a position, and no window_opened line is
// written for it: the front end has to take it as there from the start.
HeadlessShell::HeadlessShell(std::unique_ptr<LineInput> input, std::FILE* out, AppLog* log,
                             const MainWindowConfig& main, std::optional<std::string> monitors,
                             std::optional<std::string> pointer)
    : input_(std::move(input)),
      log_(log),
      out_(
          out, [this] { output_closed(); },
          [] {
            // The end goes on: the front end is told, where it can still read, what it missed.
            say_on_standard_error(
                "korvel_app: the front end did not read the last lines within the end's "
                "%lld ms; they were dropped\n",
                static_cast<long long>(kEndWriteLimit.count()));
          }) {
  if (monitors) {
    monitors_ = parse_monitor_list(*monitors);
  } else {
    // With no list given there is one primary monitor, its work area as large as its frame, so no
    // room is taken off for panels.
    Monitor m;
    m.frame = m.work_area = {0, 0, 1920, 1080};
    m.primary = true;
    monitors_.push_back(m);
  }
  if (pointer) pointer_ = parse_point(*pointer);
  // The main window is there from the start, as the windowed shell opens it.
  windows_.emplace(main.label, Window{main.title, std::nullopt, std::nullopt, main.width,
                                      main.height, true, main.decorations, main.resizable});
}

void HeadlessShell::output_closed() {
  // The exchange takes effect from none alone, so a signal or an update that came first stays the
  // cause the log names.
  EndCause none = EndCause::none;
  (void)end_cause_.compare_exchange_strong(none, EndCause::output_closed);
  // The front end did not ask for this end: it is told where it can still be read.
  say_on_standard_error("korvel_app: the front end closed its output; ending\n");
  // The reading loop may be waiting for a line or held back by a full output; both waits are told
  // of the end.
  input_->stop();
  out_.release_input();
}

void HeadlessShell::write_line(std::string line) {
  out_.write_line(std::move(line));
}

void HeadlessShell::begin_end() {
  // The limit runs from this call for all the lines still waiting together, not anew for each
  // line.
  out_.begin_end(TaskClock::now() + kEndWriteLimit);
}

void HeadlessShell::shell_line(std::string_view body) {
  // The body goes in as it is, so it must already be one JSON value with its strings quoted:
  // {"focus":"main"} becomes {"shell":{"focus":"main"}}.
  write_line("{\"shell\":" + std::string(body) + "}");
}

void HeadlessShell::ready(std::string_view version) {
  write_line("{\"ready\":true,\"version\":" + json::quoted(version) + "}");
}

Status<> HeadlessShell::deliver(std::string_view event, std::string_view to,
                                std::string_view payload) {
  // The event and its target are quoted here, but the payload is put in unchanged: the caller must
  // pass JSON text with no line break in it, or the front end reads a broken line.
  if (!out_.write_line("{\"event\":" + json::quoted(event) + ",\"to\":" + json::quoted(to) +
                       ",\"payload\":" + std::string(payload) + "}")) {
    return Error{
        "the front end takes no more lines (its reader is gone, or the end came while they waited "
        "for it)"};
  }
  return Unit{};
}

void HeadlessShell::reveal(std::string_view path) {
  shell_line("{\"reveal\":" + json::quoted(path) + "}");
}

Status<> HeadlessShell::open_url(std::string_view url) {
  // Success means that the request was passed to the output; a line the output did not take is not
  // reported here, unlike in deliver.
  shell_line("{\"open_url\":" + json::quoted(url) + "}");
  return Unit{};
}

// The headless lines have no form for a window's claim on attention; nothing is shown.
void HeadlessShell::request_attention(UiCaller, std::string_view) {}

void HeadlessShell::set_system_notifier(
    std::function<void(std::string_view, std::string_view, std::string_view, bool)> notifier) {
  // Stored and later read without a lock, so it has to be set before another thread can call
  // notify. The same holds for the activation callback and the window event sink.
  notifier_ = std::move(notifier);
}

void HeadlessShell::set_notification_activation(
    std::function<void(std::string_view target)> activated) {
  activated_ = std::move(activated);
}

// The sound choice has no place in the headless line; only what the user reads and the target.
void HeadlessShell::notify(std::string_view title, std::string_view body, std::string_view target,
                           bool silent) {
  shell_line("{\"notification\":{\"title\":" + json::quoted(title) +
             ",\"body\":" + json::quoted(body) + ",\"target\":" + json::quoted(target) + "}}");
  // The line goes out first, and the notifier then gets the silent choice as well.
  if (notifier_) notifier_(title, body, target, silent);
}

void HeadlessShell::window_opened_line(std::string_view label, const Window& w) {
  shell_line("{\"window_opened\":{\"label\":" + json::quoted(label) +
             ",\"title\":" + json::quoted(w.title) + ",\"x\":" + number_or_null(w.x) +
             ",\"y\":" + number_or_null(w.y) + ",\"w\":" + codec::to_json_text(w.width) +
             ",\"h\":" + codec::to_json_text(w.height) + "}}");
}

bool HeadlessShell::has_window(UiCaller, std::string_view label) {
  return holds_window(label);
}

// The answer holds for the moment of the lock alone. Methods that go on to change a window look it
// up again under their own lock, and none calls this with the lock held.
bool HeadlessShell::holds_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  return windows_.find(label) != windows_.end();
}

Status<> HeadlessShell::create_window(UiCaller ui, const WindowSpec& requested) {
  // A window asked for once its caller's scope has ended (the application's end) is not opened.
  if (WaitScope* scope = ui.scope(); scope && scope->ended()) {
    // The scope's own words for its end are preferred, with the general closing text where it has
    // none.
    return Error{scope->end_text().value_or(std::string(kApplicationClosingText))};
  }
  // Filled by position: the values must stay in the order of the fields of Window, as in the
  // constructor's entry for the main window. Swapping two of the same type would still compile.
  Window w{requested.title,  requested.x,       requested.y,           requested.width,
           requested.height, requested.visible, requested.decorations, requested.resizable};
  {
    std::lock_guard lock(windows_mutex_);
    // The look and the entry are under one lock, so of two calls with the same label at once, one
    // is refused.
    if (windows_.find(requested.label) != windows_.end()) {
      return Error{"a window with label `" + requested.label + "` already exists"};
    }
    windows_.emplace(requested.label, w);
  }
  // A window made hidden is not announced here; show_window writes its line when it first becomes
  // visible.
  if (w.visible) window_opened_line(requested.label, w);
  return Unit{};
}

Status<> HeadlessShell::show_window(UiCaller, std::string_view label) {
  Window shown;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    // Showing a visible window succeeds without a second window_opened line.
    if (it->second.visible) return Unit{};
    it->second.visible = true;
    // Copied so that the line can be written after the lock is let go: a slow output then does not
    // hold up other window calls.
    shown = it->second;
  }
  window_opened_line(label, shown);
  return Unit{};
}

Status<> HeadlessShell::unminimize_window(UiCaller, std::string_view label) {
  // Windows have no minimized state here, so the call comes down to checking the label.
  return holds_window(label) ? Status<>(Unit{}) : Status<>(no_window(label));
}

Status<> HeadlessShell::focus_window(UiCaller, std::string_view label) {
  if (!holds_window(label)) return no_window(label);
  shell_line("{\"focus\":" + json::quoted(label) + "}");
  return Unit{};
}

Status<> HeadlessShell::hide_window(UiCaller, std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // Hiding writes no line and raises no event. A later show_window finds the window not visible
  // and writes window_opened for it again.
  it->second.visible = false;
  return Unit{};
}

Status<> HeadlessShell::destroy_window(UiCaller, std::string_view label) {
  return remove_window(label);
}

Status<> HeadlessShell::remove_window(std::string_view label) {
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return no_window(label);
    // Erased before the line and the event go out: a sink that asks about the label on destroyed
    // finds no window, and a second removal gets the not-found error without a second event.
    windows_.erase(it);
  }
  shell_line("{\"window_closed\":" + json::quoted(label) + "}");
  raise(std::string(label), WindowEvent::destroyed);
  return Unit{};
}

// The overlay is placed in physical pixels; its line shows the position it was given.
Status<> HeadlessShell::move_window_physical(UiCaller, std::string_view label, std::int32_t x,
                                             std::int32_t y) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // The position is stored without raising a moved event. It shows in the state, the bounds and a
  // later window_opened line.
  it->second.x = x;
  it->second.y = y;
  return Unit{};
}

std::optional<proto::WindowBounds> HeadlessShell::window_logical_bounds(UiCaller,
                                                                        std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  // Both coordinates must be known. A window made without a position has no bounds until it is
  // moved, while window_state gives 0 for the same missing values.
  if (it == windows_.end() || !it->second.x || !it->second.y) return std::nullopt;
  // The stored numbers are returned unscaled, even those that move_window_physical was given in
  // physical pixels: one physical pixel counts as one logical one here.
  return proto::WindowBounds{*it->second.x, *it->second.y, it->second.width, it->second.height};
}

Result<std::vector<Monitor>> HeadlessShell::monitors(UiCaller) {
  // Read without a lock, like the pointer: the constructor sets both and no method here changes
  // them.
  return monitors_;
}

std::optional<PhysicalPoint> HeadlessShell::pointer_position(UiCaller) {
  return pointer_;
}

Status<> HeadlessShell::window_action(UiCaller, std::string_view label, WindowAction action) {
  if (!holds_window(label)) return no_window(label);
  // The request to close is announced but not waited on: the window goes as soon as the sink
  // returns. If the sink has already destroyed it, remove_window answers with the not-found error.
  // The other actions succeed and change nothing.
  if (action == WindowAction::close) {
    raise(std::string(label), WindowEvent::close_requested);
    return remove_window(label);
  }
  return Unit{};
}

std::optional<WindowState> HeadlessShell::window_state(UiCaller, std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const Window& w = it->second;
  WindowState state;
  state.title = w.title;
  state.visible = w.visible;
  state.decorated = w.decorated;
  state.resizable = w.resizable;
  state.x = w.x.value_or(0);
  state.y = w.y.value_or(0);
  // There is no window frame to add, so the outer size is the inner size.
  state.width = state.outer_width = w.width;
  state.height = state.outer_height = w.height;
  return state;
}

Result<std::optional<std::string>> HeadlessShell::clipboard_text(UiCaller) {
  std::lock_guard lock(windows_mutex_);
  return clipboard_;
}

Status<> HeadlessShell::set_clipboard_text(UiCaller, std::string_view text) {
  std::lock_guard lock(windows_mutex_);
  clipboard_ = std::string(text);
  return Unit{};
}

std::uint64_t HeadlessShell::listen(UiCaller, std::string_view, std::string_view) {
  std::lock_guard lock(windows_mutex_);
  // The number is just something for the page to hand back to unlisten. No registration is kept,
  // and the count is shared by all windows, so no two listeners get the same number.
  return next_listener_++;
}

// Every event is written whatever the page listens to.
void HeadlessShell::unlisten(UiCaller, std::string_view, std::uint64_t) {}

void HeadlessShell::set_window_event_sink(WindowEventSink sink) {
  sink_ = std::move(sink);
}

void HeadlessShell::raise(const std::string& label, WindowEvent event) {
  // Callers let go of the windows' mutex first, since a sink may ask the shell about its windows
  // or remove one. With no sink set, the event is dropped.
  if (sink_) sink_(label, event);
}

// Takes the inside of the dialog's JSON object without its braces, and the callback its answer
// goes to. The callback is run once, by dialog_answer or right here when the shell is closing,
// unless the dialog is still open at the end.
void HeadlessShell::open_dialog_line(std::string_view fields,
                                     std::function<void(DialogAnswer)> done) {
  {
    std::lock_guard lock(dialogs_mutex_);
    if (!closing_) {
      const std::uint64_t id = next_dialog_++;
      // The callback is entered before the line is written, and both under the lock, so even an
      // immediate answer finds it, and the ids go out in rising order.
      dialogs_.emplace(id, std::move(done));
      shell_line("{\"dialog\":{\"id\":" + std::to_string(id) + "," + std::string(fields) + "}}");
      return;
    }
  }
  // Once closing, no line is written and the caller gets an empty answer at once, with the lock
  // already let go.
  done(DialogAnswer{});
}

void HeadlessShell::open_file_picker(bool photos, std::function<void(Result<PickedPaths>)> done) {
  // The picker shares the ids and the answer operation of the other dialogs; of the answer it
  // passes on the paths and leaves out the confirmation.
  open_dialog_line(
      std::string("\"kind\":\"open_files\",\"mode\":") + (photos ? "\"photos\"" : "\"documents\""),
      [done = std::move(done)](DialogAnswer answer) { done(std::move(answer.paths)); });
}

// The dialog's line carries what the user would see; its answer is
// {"op":"dialog_answer","dialog":N,"paths":[...] or null} or, for a message, "ok":true|false.
void HeadlessShell::open_dialog(const DialogRequest& r,
                                std::function<void(Result<DialogAnswer>)> done) {
  // Indexed by the number of the request's kind, so the names must stay in the order of that enum;
  // a new kind needs its name here too.
  static constexpr std::string_view kKinds[] = {"message", "open", "save"};
  std::string fields = "\"kind\":" + json::quoted(kKinds[static_cast<int>(r.kind)]) +
                       ",\"title\":" + json::quoted(r.title);
  if (r.kind == DialogRequest::Kind::message) {
    // The confirming button comes first and is "Ok" when the request names none. With a cancel
    // label of "No" the list reads ["Ok","No"]; without one it holds a single button.
    fields += ",\"message\":" + json::quoted(r.message) + ",\"level\":" + json::quoted(r.level) +
              ",\"buttons\":[" + json::quoted(r.ok_label.value_or("Ok"));
    if (r.cancel_label) fields += "," + json::quoted(*r.cancel_label);
    fields += "]";
  } else {
    fields += std::string(",\"multiple\":") + (r.multiple ? "true" : "false") +
              ",\"directory\":" + (r.directory ? "true" : "false") + ",\"default_path\":" +
              (r.default_path ? json::quoted(*r.default_path) : std::string("null"));
  }
  open_dialog_line(fields,
                   [done = std::move(done)](DialogAnswer answer) { done(std::move(answer)); });
}

void HeadlessShell::dialog_answer(const json::Object& op) {
  const json::Value* id = op.find("dialog");
  if (!id || id->kind() != json::Kind::U64) return;
  DialogAnswer answer;
  if (const json::Value* list = op.find("paths"); list && list->kind() == json::Kind::Array) {
    // An empty list is kept apart from none: "paths":[] gives a list with nothing in it, while
    // null or a missing key leaves the paths unset.
    answer.paths.emplace();
    for (const json::Value& p : list->as_array()) {
      // Entries that are not strings are passed over, so ["a",5,"b"] gives two paths.
      if (p.kind() == json::Kind::String) answer.paths->push_back(std::string(p.as_string()));
    }
  }
  if (const json::Value* ok = op.find("ok"); ok && ok->kind() == json::Kind::Bool) {
    answer.confirmed = ok->as_bool();
  }
  std::function<void(DialogAnswer)> done;
  {
    std::lock_guard lock(dialogs_mutex_);
    auto it = dialogs_.find(id->as_u64());
    // An unknown id, or one already answered, is ignored without a reply.
    if (it == dialogs_.end()) return;
    // Taken out under the lock and run after it: a second answer to the same id finds nothing, and
    // the callback may open another dialog, which takes this same mutex.
    done = std::move(it->second);
    dialogs_.erase(it);
  }
  done(std::move(answer));
}

std::vector<std::string> HeadlessShell::window_labels(UiCaller) {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// No desktop to ask; the light look is what a desktop without a preference shows.
std::optional<std::string> HeadlessShell::theme(UiCaller) {
  return "light";
}

Result<std::optional<std::vector<std::string>>> HeadlessShell::clipboard_files(UiCaller) {
  std::lock_guard lock(windows_mutex_);
  return clipboard_files_;
}

Status<> HeadlessShell::set_clipboard_files(UiCaller, const std::vector<std::string>& paths) {
  std::lock_guard lock(windows_mutex_);
  clipboard_files_ = paths;
  return Unit{};
}

// Nothing puts an image on the process's own clipboard.
Result<std::optional<std::string>> HeadlessShell::clipboard_image_png(UiCaller) {
  return std::optional<std::string>();
}

// Text and files are stored apart and setting one leaves the other, so both can be on offer at
// once. An empty text still counts as offered; an empty file list does not.
Result<bool> HeadlessShell::clipboard_offers(UiCaller ui, ClipboardKind kind) {
  switch (kind) {
    case ClipboardKind::text:
      // The results are read without a check for an error because the two getters here give none.
      return clipboard_text(ui)->has_value();
    case ClipboardKind::files: {
      auto files = clipboard_files(ui);
      return *files && !(*files)->empty();
    }
    case ClipboardKind::image:
      return false;
  }
  return false;
}

namespace {
std::string popup_entries(const std::vector<PopupEntry>& entries) {
  std::string out = "[";
  for (const PopupEntry& e : entries) {
    // The opening bracket alone has size 1, so anything longer means that an entry is already
    // there and a comma is due.
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + json::quoted(e.id) + ",\"text\":" + json::quoted(e.text) +
           ",\"enabled\":" + (e.enabled ? "true" : "false");
    if (e.separator) out += ",\"separator\":true";
    // Written just for entries that have a check state: a missing key means an entry that cannot
    // be checked, false one that is unchecked.
    if (e.checked) out += std::string(",\"checked\":") + (*e.checked ? "true" : "false");
    // A submenu has the same form as the menu itself, nested to whatever depth the entries have.
    if (!e.children.empty()) out += ",\"items\":" + popup_entries(e.children);
    out += "}";
  }
  return out + "]";
}
}  // namespace

Status<> HeadlessShell::popup_menu(UiCaller, std::string_view label,
                                   const std::vector<PopupEntry>& entries,
                                   std::optional<PhysicalPoint> at) {
  if (!holds_window(label)) return no_window(label);
  // The call returns once the menu's line is passed on. The user's choice comes later as a
  // menu_choice operation and reaches the window as a menu-event.
  shell_line(
      "{\"menu\":{\"window\":" + json::quoted(label) + ",\"at\":" +
      (at ? "{\"x\":" + codec::to_json_text(at->x) + ",\"y\":" + codec::to_json_text(at->y) + "}"
          : std::string("null")) +
      ",\"items\":" + popup_entries(entries) + "}}");
  return Unit{};
}

void HeadlessShell::window_event(const json::Object& op) {
  auto label = text(op, "window");
  auto event = text(op, "event");
  // An event without its window or name, or for a window that is gone, is dropped without a reply.
  if (!label || !event || !holds_window(*label)) return;
  if (*event == "moved" || *event == "resized") {
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(*label);
      if (it == windows_.end()) return;
      Window& w = it->second;
      if (*event == "moved") {
        // A coordinate left out keeps its old value: a move with just "x":5 leaves y as it was.
        // The event is raised all the same.
        if (auto x = number(op, "x")) w.x = *x;
        if (auto y = number(op, "y")) w.y = *y;
      } else {
        if (auto width = number(op, "w")) w.width = *width;
        if (auto height = number(op, "h")) w.height = *height;
      }
    }
    raise(*label, *event == "moved" ? WindowEvent::moved : WindowEvent::resized);
  } else if (*event == "closed") {
    // The same order as the close action: the request is announced first, then the window is
    // removed.
    raise(*label, WindowEvent::close_requested);
    (void)remove_window(*label);
  } else if (*event == "focused") {
    raise(*label, WindowEvent::focused);
  }
}

void HeadlessShell::answer(std::uint64_t id, const Answer& answer) {
  const std::string head = "{\"id\":" + std::to_string(id);
  switch (answer.kind) {
    case Answer::Kind::json:
      // The text of a JSON answer is put in as it stands and must be valid JSON, while an error's
      // text is quoted.
      write_line(head + ",\"ok\":" + answer.text + "}");
      return;
    case Answer::Kind::error:
      write_line(head + ",\"err\":" + json::quoted(answer.text) + "}");
      return;
    case Answer::Kind::bytes:
      break;
  }
  // A bundle of picked files can be large: its base64 goes out a piece at a time, never whole.
  constexpr std::size_t kPiece = 3 * 16384;
  const auto* data = reinterpret_cast<const std::uint8_t*>(answer.text.data());
  const std::size_t size = answer.text.size();
  enum class Part { open, body, close, done };
  Part part = Part::open;
  std::size_t at = 0;
  // The output asks for pieces until it gets false, and together they make one line. The callback
  // holds this call's locals by reference, so it must have run to its end before answer returns.
  out_.write_pieces([&](std::string& piece) {
    switch (part) {
      case Part::open:
        piece = head + ",\"ok_base64\":\"";
        // An answer of no bytes skips the body and goes out as an empty string.
        part = size > 0 ? Part::body : Part::close;
        return true;
      case Part::body: {
        // A full piece is 49152 bytes, a multiple of 3, so it encodes to 65536 characters without
        // padding and the pieces join into one valid base64 text. An answer of 100000 bytes goes
        // out as 49152, 49152 and 1696, with padding in the last alone. A piece size not divisible
        // by 3 would put padding in the middle.
        const std::size_t n = std::min(kPiece, size - at);
        piece = base64_encode({data + at, n});
        at += n;
        if (at == size) part = Part::close;
        return true;
      }
      case Part::close:
        piece = "\"}";
        part = Part::done;
        return true;
      case Part::done:
        break;
    }
    return false;
  });
}

// A line that is no operation and no command is logged (its length and why, never its text,
// which may hold secrets) and, when its id can be found, answered with the reason.
void HeadlessShell::unreadable_line(std::size_t length, const UnreadableInvoke& why) {
  if (log_) {
    log_->log(LogLevel::warn, "korvel_app_lib::shell", "headless: unreadable input line",
              {{"error", why.error}, {"length", std::to_string(length)}});
  }
  if (why.id) answer(*why.id, Answer::error("unreadable input line: " + why.error));
}

// A line past the bound is not read, but it is not lost without a word either: the log says so
// (its length, never its text) and, when its first bytes hold an id, so does the answer.
void HeadlessShell::skipped_line(std::string_view head, std::size_t length) {
  // The shift turns bytes into whole MiB, so a bound of 1048576 bytes is named as 1 MiB.
  const std::string why = "input line of " + std::to_string(length) +
                          " bytes skipped (longer than " + std::to_string(kMaxHeadlessLine >> 20) +
                          " MiB)";
  if (log_) log_->log(LogLevel::warn, "korvel_app_lib::shell", why, {});
  // The head is a line cut short, so it is expected not to parse; what is wanted is the id that
  // the reader may still have found in it.
  auto parsed = read_invoke_message(head);
  if (!parsed && parsed.error().id) answer(*parsed.error().id, Answer::error(why));
}

namespace {

// The id of the call a line (or its head) holds: of a whole line read as one (a call whose
// handling ran out of memory), or the one found in the head of a line past what could be read.
// None for an operation.
std::optional<std::uint64_t> call_id_of(std::string_view head) {
  auto parsed = read_invoke_message(head);
  if (!parsed) return parsed.error().id;
  const json::Object& message = parsed->fields;
  const json::Value* id = message.find("id");
  if (message.find("op") || !id || id->kind() != json::Kind::U64) return std::nullopt;
  return id->as_u64();
}

}  // namespace

void HeadlessShell::refuse_for_memory(std::string_view head) {
  // The log gets its own try, so that running out of memory there does not keep the command from
  // its answer.
  try {
    if (log_) {
      log_->log(LogLevel::warn, "korvel_app_lib::shell",
                "headless: no memory for an input line; its command is refused", {});
    }
  } catch (const std::bad_alloc&) {
    // The log's line is the least of it: the refusal goes on.
  }
  // The refusal finds no memory either while the flood that took it holds it: it is tried again
  // as the other commands answer and free theirs, holding the input meanwhile, until it is
  // written or the end comes; the command is never left unanswered.
  for (;;) {
    try {
      // The id is read anew at each try, since parsing needs memory too. Where none is found there
      // is nobody to answer, and the refusal ends with the log's line.
      if (auto id = call_id_of(head)) {
        answer(*id, Answer::error(std::string(kNotEnoughMemoryText)));
      }
      return;
    } catch (const std::bad_alloc&) {
    }
    // Gives up when the output is gone or when the pause reports the end; otherwise the next try
    // follows after the pause.
    if (out_.gone() || !input_->pause(kRefusalRetry)) return;
  }
}

namespace {

// What keeps a read object from being a call, in the words the log and the answer give it: the
// first fault of its id, else of its command.
std::optional<std::string_view> call_line_fault(const json::Object& message) {
  // The id is judged before the command, so a line with both wrong is told of its id alone. An id
  // of -1 or 1.5 gets the range's words, and "7" in quotes is told that it is not a number. The
  // views returned are of literals and outlive the message.
  const json::Value* id = message.find("id");
  const json::Value* cmd = message.find("cmd");
  if (!id && !cmd) return "the line names no command (\"cmd\") or id (\"id\")";
  if (!id) return "the line names no id (\"id\")";
  switch (id->kind()) {
    case json::Kind::U64:
      break;
    case json::Kind::I64:
    case json::Kind::F64:
      return "the id (\"id\") is not a whole number from 0 to 18446744073709551615";
    default:
      return "the id (\"id\") is not a number";
  }
  if (!cmd) return "the line names no command (\"cmd\")";
  if (cmd->kind() != json::Kind::String) return "the command (\"cmd\") is not a string";
  return std::nullopt;
}

}  // namespace

// Gives false for the exit operation alone. A line that cannot be read or is refused still gives
// true, so one bad line does not end the program.
bool HeadlessShell::handle_line(std::string_view line, const CallSink& invoke,
                                const GeneratedContext& context) {
  auto parsed = read_invoke_message(line);
  if (!parsed) {
    unreadable_line(line.size(), parsed.error());
    return true;
  }
  const json::Object& message = parsed->fields;
  // An operation takes precedence: a line with both "op" and "cmd" is not run as a call. An
  // operation of an unknown name is passed over without a reply.
  if (auto op = text(message, "op")) {
    if (*op == "exit") return false;
    if (*op == "dialog_answer") dialog_answer(message);
    if (*op == "window_event") window_event(message);
    if (*op == "menu_choice") {
      // The user picks an entry of a menu shown with the menu line.
      if (auto window = text(message, "window"), id = text(message, "item"); window && id) {
        emit("menu-event", *window, json::quoted(*id));
      }
    }
    if (*op == "notification_click") {
      // A click that names no target still activates, with an empty one.
      if (activated_) activated_(text(message, "target").value_or(""));
    }
    if (*op == "asset") {
      const std::string path = text(message, "path").value_or("");
      // A path with an origin of its own is served as given; otherwise the program's origin is put
      // before it with no slash added, so "/index.html" works and "index.html" would run into the
      // origin.
      const std::string url = path.starts_with(kAppOrigin) || path.find("://") != std::string::npos
                                  ? path
                                  : std::string(kAppOrigin) + path;
      const AssetResponse r = serve_asset(context, url, nullptr);
      const auto* data = reinterpret_cast<const std::uint8_t*>(r.body.data());
      write_line("{\"asset\":{\"status\":" + std::to_string(r.status) +
                 ",\"content_type\":" + json::quoted(r.content_type) +
                 ",\"csp\":" + (r.csp ? json::quoted(*r.csp) : std::string("null")) +
                 ",\"body_base64\":" + json::quoted(base64_encode({data, r.body.size()})) + "}}");
    }
    return true;
  }
  const json::Value* id = message.find("id");
  auto cmd = text(message, "cmd");
  if (auto fault = call_line_fault(message)) {
    // A good id is kept even when the command is at fault, so the refusal can be answered and not
    // just logged.
    const bool has_id = id && id->kind() == json::Kind::U64;
    unreadable_line(line.size(),
                    {has_id ? std::optional(id->as_u64()) : std::nullopt, std::string(*fault)});
    return true;
  }
  Call call;
  // The fault check above has passed, so the id is present as an unsigned number and the command
  // as a string; reading either without a check depends on that order.
  call.id = id->as_u64();
  call.name = *cmd;
  if (auto window = text(message, "window")) call.window = *window;
  // A missing origin counts as local, and any other word than exactly "local" as remote, so a
  // misspelt one gets the remote origin.
  const CallOrigin origin =
      text(message, "origin").value_or("local") == "local" ? CallOrigin::local : CallOrigin::remote;
  if (!take_call_payload(*parsed, call)) {
    answer(call.id, Answer::error("body_base64 is not base64"));
    return true;
  }
  // Nothing is answered here: the sink takes the call over, and its result is written when answer
  // is called with the same id.
  invoke(std::move(call), origin);
  return true;
}

void HeadlessShell::run(Invoker& gate, const GeneratedContext& context) {
  // The gate is held by reference for as long as the loop runs, so it must outlive this call.
  run([&gate](Call call, CallOrigin origin) { gate.invoke(std::move(call), origin); }, context);
}

void HeadlessShell::run(const CallSink& invoke, const GeneratedContext& context) {
  std::string line;
  std::string_view cause;
  for (;;) {
    // A front end that does not read its answers gets no more of them made until it does.
    if (out_.hold_input_while_full() && log_) {
      log_->log(LogLevel::debug, "korvel_app_lib::shell",
                "headless: input held while the front end read nothing");
    }
    // The same string is used for each read. After a line too long or one there was no memory for,
    // it serves as the head in which the id is looked for.
    const LineInput::Read read = input_->next(line, kMaxHeadlessLine);
    if (read == LineInput::Read::end) {
      cause = "the end of input";
      break;
    }
    if (read == LineInput::Read::stopped) {
      // An input stopped with no cause recorded is reported as a signal's end.
      switch (end_cause_.load()) {
        case EndCause::output_closed:
          cause = "the front end closed its output";
          break;
        case EndCause::update:
          cause = "an update's install began";
          break;
        case EndCause::none:
        case EndCause::signal:
          cause = "a signal asked for the end";
          break;
      }
      break;
    }
    if (read == LineInput::Read::too_long) {
      skipped_line(line, input_->skipped_length());
      continue;
    }
    if (read == LineInput::Read::no_memory) {
      refuse_for_memory(line);
      continue;
    }
    bool goes_on = true;
    try {
      // The tests run from left to right: a read that brought no line, or an empty line, goes on
      // without being handled.
      goes_on = read != LineInput::Read::line || line.empty() || handle_line(line, invoke, context);
    } catch (const std::bad_alloc&) {
      // The line is handled through a view and so is still whole here. Its head is enough to look
      // for the id, and parsing that little needs less memory than the line that just failed.
      refuse_for_memory(std::string_view(line).substr(0, LineInput::kKeptHead));
    }
    if (!goes_on) {
      cause = "the exit line";
      break;
    }
  }
  if (log_) {
    // An end that the front end caused by closing its output is logged as a warning, the others as
    // information.
    const bool asked = end_cause_.load() != EndCause::output_closed;
    log_->log(asked ? LogLevel::info : LogLevel::warn, "korvel_app_lib::shell",
              "headless: the program ends", {{"cause", std::string(cause)}});
  }
  // No dialog opens from here on; those still open are ended by the application's end, which
  // answers their commands in its words (a cancel here would read as the user's).
  std::lock_guard lock(dialogs_mutex_);
  // Set under the dialogs' mutex, so a dialog being opened at this moment is either already
  // entered, and left to the application's end, or gets the empty answer at once.
  closing_ = true;
}

void HeadlessShell::stop_reading() {
  // The cause is recorded before the input is stopped, because the reading loop looks at it as
  // soon as its read comes back stopped. The other way round, it could find none yet.
  EndCause none = EndCause::none;
  (void)end_cause_.compare_exchange_strong(none, EndCause::signal);
  input_->stop();
  out_.release_input();
}

void HeadlessShell::end_for_update() {
  // After a signal or a closed output this leaves the recorded cause alone, and just the stopping
  // is repeated.
  EndCause none = EndCause::none;
  (void)end_cause_.compare_exchange_strong(none, EndCause::update);
  input_->stop();
  out_.release_input();
}

}  // namespace korvel::app
