// The windowed shell on GTK: GTK windows with a WebKit view each, the front end served from the
// asset table under the application's origin, the page's calls through a script-message handler
// and the application's events evaluated into the page. It is the window shell module's
// (app/shell/window_shell_module.h); GTK and WebKit headers stay in the module's sources.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

#include "app/api/invoker.h"
#include "app/shell/gtk/clipboard_reads.h"
#include "app/shell/gtk/close_under_grab.h"
#include "app/shell/gtk/display_loss.h"
#include "app/shell/gtk/engine_failures.h"
#include "app/shell/gtk/engine_requests.h"
#include "app/shell/gtk/engine_table.h"
#include "app/shell/gtk/gtk_desktop.h"
#include "app/shell/gtk/page_navigation.h"
#include "app/shell/gtk/page_process_ends.h"
#include "app/shell/gtk/selection_guard.h"
#include "app/shell/gtk/toolkit_open.h"
#include "app/shell/gtk/toolkit_x_connection.h"
#include "app/shell/message_parts.h"
#include "app/shell/window_shell_module.h"
#include "core/build_info.h"
#include "core/session_offers.h"
#include "core/text/base64.h"

namespace korvel::app {
namespace {

constexpr const char* kScheme = "korvel-app";
// A call carried over to the user-interface thread that has not run by then is given up: the
// loop has stopped or is stuck, and the caller must not wait forever.
constexpr auto kUiWait = std::chrono::seconds(10);
// What a call of a page whose process ended is answered with.
constexpr const char* kPageProcessEndedText =
    "the window's page ended before the call was answered";
// What a page may have posted that it has not yet been seen to take its turn back from. The
// engine keeps each message a page posts in this process until the shell reads it, however far
// the shell has fallen behind, so a page past this is ended before its messages pile up here;
// the bridge (frontend/korvel.js) posts a long message in parts a few at a time, far inside it.
constexpr std::uint64_t kMaxMessagesInFlight = std::uint64_t{64} << 20;

class Impl;

// What the page shown has posted: the bytes read, and of those the bytes read before a script
// the shell sent afterwards ran in the page. A page runs that script only between its own turns
// and the engine brings its answer back after every message posted before it, so the difference
// is what the page posted faster than the shell reads: what the engine holds meanwhile.
// Kept on the view, so that it lasts as long as any script on its way to the view's page.
struct PageMessages {
  std::uint64_t page = 0;  // the page these are of
  std::uint64_t read = 0;
  std::uint64_t acknowledged = 0;
  std::uint64_t probes = 0;      // the scripts sent, of every page: the one on its way is the last
  bool probing = false;          // a script is on its way to the page and not yet back
  std::uint64_t probe_read = 0;  // what had been read as it was sent
  bool ended = false;            // the page's process was ended for what it posted
  MessageAssembly assembly;
};
constexpr const char* kPageMessagesKey = "korvel-page-messages";

struct WindowRec {
  Impl* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  gulong message_handler = 0;
  std::string first_uri;         // the address the window was opened on
  bool first_committed = false;  // the first page has been shown
  std::string committed;         // the address the window last committed: the page shown
  bool reopening = false;        // the page's process ended, and its first page is loaded again
  std::uint64_t page = 0;  // the page shown: each load of one is a new page, its calls its own
  std::map<std::uint64_t, std::string> listeners;  // id -> event, of the page shown
  PageProcessEnds process_ends;  // the page's process's ends, which stop it past their bound
  bool showing_stopped = false;  // the shell's own words are shown in place of the page
};

class Impl final : public WindowShell {
 public:
  Impl(std::unique_ptr<WindowShellHost> host, bool trace, bool tells_positions,
       std::unique_ptr<gtk_desktop::DisplayLossWatch> display_loss_watch)
      : host_(std::move(host)),
        trace_(trace),
        tells_positions_(tells_positions),
        ui_thread_(std::this_thread::get_id()),
        selection_guard_(gtk_desktop::SelectionGuard::install(gdk_display_get_default())),
        clipboard_reads_(selection_guard_.get()),
        display_loss_watch_(std::move(display_loss_watch)) {
    display_loss_watch_->hand_to([this](gtk_desktop::DisplayLoss loss) { display_lost(loss); });
    // Ephemeral: the engine keeps no store on disk (local storage, IndexedDB, CacheStorage,
    // service workers, HSTS, the HTTP cache, cookies), so none is left for another account to
    // read; the front end's state is the program's own stores'.
    // Each page's process is held to a memory limit (engine_table.h), past which it is ended.
    WebKitWebsiteDataManager* stores = nullptr;
    // The engine's first object: it loads the engine, which sets its handlers in the program.
    host_->around_engine_load([&stores] { stores = webkit_website_data_manager_new_ephemeral(); });
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, engine::kPageProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_kill_threshold(memory, engine::kPageProcessKillShare);
    webkit_memory_pressure_settings_set_poll_interval(memory,
                                                      engine::kPageProcessMemoryPollSeconds);
    web_context_ =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", stores,
                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(stores);
    // Every page's process in the engine's sandbox, which sees none of the user's files.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    engine_settings_ = gtk_desktop::new_engine_settings();
    engine_answers_.said = [this](std::string_view signal, std::string_view answer,
                                  std::string_view asked) {
      trace_line("{\"engine\":" + quoted(signal) + ",\"answer\":" + quoted(answer) +
                 ",\"asked\":" + quoted(asked) + "}");
    };
    engine_answers_.shows_application_page = [this](WebKitWebView* view) {
      for (const auto& [label, rec] : windows_) {
        if (rec->view == view) return application_page(rec->committed);
      }
      return false;
    };
    engine_answers_.notify = [this](std::string_view title, std::string_view body) {
      notify(title, body, "", false);
    };
    gtk_desktop::answer_context_requests(web_context_, &engine_answers_);
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &Impl::on_asset_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(web_context_, "download-started", G_CALLBACK(&Impl::on_download_started),
                     this);
  }

  ~Impl() override {
    {
      std::lock_guard lock(quit_mutex_);
      drop_quit();
    }
    g_object_unref(web_context_);
    g_object_unref(engine_settings_);
  }

  // ---- the calls of the front end ----

  void ready(std::string_view version) override {
    trace_line("{\"ready\":true,\"version\":" + quoted(version) + "}");
  }

  void answer(std::uint64_t id, const Answer& answer) override {
    Pending call;
    bool pending = false;
    {
      std::lock_guard lock(calls_mutex_);
      if (auto it = calls_.find(id); it != calls_.end()) {
        call = std::move(it->second);
        calls_.erase(it);
        pending = true;
      }
    }
    if (!pending) {
      // The call's page has gone (reloaded, closed): its answer settles nothing, and the trace
      // says it came, so that what waits for a late answer need not guess when.
      const std::string refusal =
          answer.kind == Answer::Kind::error ? ",\"err\":" + quoted(answer.text) : std::string();
      trace_line("{\"unheard\":{\"call\":" + std::to_string(id) + refusal + "}}");
      return;
    }
    std::string kind = "ok", value = answer.text, line_value;
    switch (answer.kind) {
      case Answer::Kind::json:
        line_value = ",\"ok\":" + answer.text;
        break;
      case Answer::Kind::bytes: {
        const auto* data = reinterpret_cast<const std::uint8_t*>(answer.text.data());
        kind = "bytes";
        value = quoted(base64_encode({data, answer.text.size()}));
        line_value = ",\"ok_base64\":" + value;
        break;
      }
      case Answer::Kind::error:
        kind = "err";
        value = quoted(answer.text);
        line_value = ",\"err\":" + value;
        break;
    }
    trace_line("{\"id\":" + std::to_string(call.page_id) + line_value + "}");
    const std::string script = "window.__korvelAnswer && window.__korvelAnswer(" +
                               std::to_string(call.page_id) + "," + quoted(kind) + "," +
                               as_parsed_json(value) + ");";
    send_to_pages({call.label, "", script, call.page});
  }

  Status<> deliver(std::string_view event, std::string_view to, std::string_view payload) override {
    // Queued for the pages on the window's loop. A display that is gone drops it there, and
    // the program ends with its display at once (display_lost).
    trace_line("{\"event\":" + quoted(event) + ",\"to\":" + quoted(to) +
               ",\"payload\":" + std::string(payload) + "}");
    send_to_pages({std::string(to), std::string(event),
                   "window.__korvelEvent && window.__korvelEvent(" + quoted(event) + "," +
                       as_parsed_json(payload) + ");"});
    return Unit{};
  }

  std::optional<WindowState> window_state(UiCaller ui, std::string_view label) override {
    return on_ui(
        ui,
        [this, label = std::string(label)]() -> std::optional<WindowState> {
          WindowRec* rec = find(label);
          if (!rec) return std::nullopt;
          WindowState state;
          GtkWindow* window = GTK_WINDOW(rec->window);
          const char* title = gtk_window_get_title(window);
          state.title = title ? title : "";
          state.visible = gtk_widget_get_visible(rec->window);
          state.focused = gtk_window_is_active(window);
          state.maximized = gtk_window_is_maximized(window);
          GdkWindow* gdk = gtk_widget_get_window(rec->window);
          const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
          state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
          state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
          state.always_on_top = flags & GDK_WINDOW_STATE_ABOVE;
          state.decorated = gtk_window_get_decorated(window);
          state.resizable = gtk_window_get_resizable(window);
          state.scale = gtk_widget_get_scale_factor(rec->window);
          int x = 0, y = 0, w = 0, h = 0;
          gtk_window_get_position(window, &x, &y);
          gtk_window_get_size(window, &w, &h);
          state.x = x * state.scale;
          state.y = y * state.scale;
          state.width = w * state.scale;
          state.height = h * state.scale;
          GdkRectangle frame{};
          if (gdk) gdk_window_get_frame_extents(gdk, &frame);
          state.outer_width = frame.width ? frame.width * state.scale : state.width;
          state.outer_height = frame.height ? frame.height * state.scale : state.height;
          return state;
        },
        std::nullopt);
  }

  Result<std::optional<std::string>> clipboard_text(UiCaller ui) override {
    return read_clipboard<std::optional<std::string>>(
        ui, [](gtk_desktop::ClipboardReads& reads, auto answered) { reads.text(answered); });
  }

  Result<bool> clipboard_offers(UiCaller ui, ClipboardKind kind) override {
    using Reads = gtk_desktop::ClipboardReads;
    const Reads::Kind asked = kind == ClipboardKind::text    ? Reads::Kind::text
                              : kind == ClipboardKind::files ? Reads::Kind::files
                                                             : Reads::Kind::image;
    return read_clipboard<bool>(
        ui, [asked](Reads& reads, auto answered) { reads.offers(asked, answered); });
  }

  // The clipboard keeps the text while this program owns it; the toolkit hands what it can keep
  // to the desktop's clipboard keeper as the loop ends.
  Status<> set_clipboard_text(UiCaller ui, std::string_view text) override {
    return on_ui(
        ui,
        [copy = std::string(text)]() -> Status<> {
          if (!gtk_desktop::display_keeps_a_clipboard()) {
            return Error{std::string(kNoSeatClipboardText)};
          }
          GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
          gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
          return Unit{};
        },
        Status<>(Unit{}));
  }

  std::uint64_t listen(UiCaller ui, std::string_view label, std::string_view event) override {
    return on_ui(
        ui,
        [this, label = std::string(label), event = std::string(event)]() -> std::uint64_t {
          WindowRec* rec = find(label);
          if (!rec) return 0;
          const std::uint64_t id = next_listener_++;
          rec->listeners.emplace(id, event);
          return id;
        },
        std::uint64_t{0});
  }

  void unlisten(UiCaller ui, std::string_view label, std::uint64_t id) override {
    on_ui(
        ui,
        [this, label = std::string(label), id] {
          if (WindowRec* rec = find(label)) rec->listeners.erase(id);
          return true;
        },
        false);
  }

  // ---- system services ----

  void reveal(std::string_view path) override { (void)open_uri("file://" + std::string(path)); }

  // The desktop's file manager service when one answers, else the folder opened. The session
  // bus is asked on the user-interface thread in calls that never block it, each within a limit;
  // the answer to the command comes at once, and a folder that cannot be opened either is
  // logged.
  Status<> reveal_item(std::string_view path, bool is_folder) override {
    const std::string text(path);
    gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
    if (!uri) return Error{"not a file path: " + text};
    auto reveal = std::make_unique<Reveal>();
    reveal->shell = this;
    reveal->item = uri;
    g_free(uri);
    reveal->is_folder = is_folder;
    const std::string folder =
        is_folder ? text : std::filesystem::path(text).parent_path().string();
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!folder_uri) return Error{"not a file path: " + folder};
    reveal->folder_uri = folder_uri;
    g_free(folder_uri);
    post([reveal = std::shared_ptr<Reveal>(std::move(reveal))] { start_reveal(*reveal); });
    return Unit{};
  }

  Status<> open_url(std::string_view url) override { return open_uri(std::string(url)); }

  void request_attention(UiCaller ui, std::string_view label) override {
    on_ui(
        ui,
        [this, label = std::string(label)] {
          if (WindowRec* rec = find(label)) {
            gtk_window_set_urgency_hint(GTK_WINDOW(rec->window), TRUE);
          }
          return true;
        },
        false);
  }

  void notify(std::string_view title, std::string_view body, std::string_view target,
              bool silent) override {
    if (notify_) notify_(title, body, target, silent);
  }

  // ---- windows ----

  std::optional<std::size_t> detached_window_cap() const override {
#ifdef KORVEL_TEST_BUILD
    // A test build can lower the cap, so that a test reaches it with a few windows.
    if (const char* lower = std::getenv("KORVEL_DETACHED_WINDOW_CAP")) {
      std::size_t cap = 0;
      const std::string_view text(lower);
      if (std::from_chars(text.data(), text.data() + text.size(), cap).ec == std::errc{}) {
        return std::min(cap, kMaxDetachedWindows);
      }
    }
#endif
    return kMaxDetachedWindows;
  }
  bool has_window(UiCaller ui, std::string_view label) override {
    return on_ui(
        ui, [this, label = std::string(label)] { return find(label) != nullptr; }, false);
  }

  Status<> create_window(UiCaller ui, const WindowSpec& window_form) override {
    return on_ui(
        ui, [this, window_form]() -> Status<> { return make_window(window_form); },
        Status<>(Error{"the window could not be created in time"}));
  }

  Status<> show_window(UiCaller ui, std::string_view label) override {
    return with_window(ui, label, [](WindowRec& w) { gtk_widget_show(w.window); });
  }
  Status<> unminimize_window(UiCaller ui, std::string_view label) override {
    return with_window(ui, label, [](WindowRec& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Status<> focus_window(UiCaller ui, std::string_view label) override {
    return with_window(ui, label, [](WindowRec& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  Status<> hide_window(UiCaller ui, std::string_view label) override {
    return with_window(ui, label, [](WindowRec& w) { gtk_widget_hide(w.window); });
  }
  Status<> destroy_window(UiCaller ui, std::string_view label) override {
    return with_window(ui, label, [](WindowRec& w) { gtk_widget_destroy(w.window); });
  }
  Status<> move_window_physical(UiCaller ui, std::string_view label, std::int32_t x,
                                std::int32_t y) override {
    return with_window(ui, label, [x, y](WindowRec& w) {
      const int scale = gtk_widget_get_scale_factor(w.window);
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }

  bool tells_window_positions() const override {
    return tells_positions_;
  }

  std::optional<proto::WindowBounds> window_logical_bounds(UiCaller ui,
                                                           std::string_view label) override {
    return on_ui(
        ui,
        [this, label = std::string(label)]() -> std::optional<proto::WindowBounds> {
          WindowRec* rec = find(label);
          if (!rec) return std::nullopt;
          int x = 0, y = 0, w = 0, h = 0;
          gtk_window_get_position(GTK_WINDOW(rec->window), &x, &y);
          gtk_window_get_size(GTK_WINDOW(rec->window), &w, &h);
          return proto::WindowBounds{double(x), double(y), double(w), double(h)};
        },
        std::nullopt);
  }

  // GTK's monitor geometry is in logical pixels; the physical ones are those times the scale.
  Result<std::vector<Monitor>> monitors(UiCaller ui) override {
    // A display to list them on, and the list.
    using Listed = std::pair<bool, std::vector<Monitor>>;
    Listed listed = on_ui(
        ui,
        [] {
          Listed out;
          out.first = list_monitors(out.second);
          return out;
        },
        Listed{});
    if (!listed.first) return Error{"the monitors could not be listed"};
    return std::move(listed.second);
  }

  std::optional<PhysicalPoint> pointer_position(UiCaller ui) override {
    return on_ui(
        ui,
        []() -> std::optional<PhysicalPoint> {
          GdkDisplay* display = gdk_display_get_default();
          if (!display) return std::nullopt;
          GdkSeat* seat = gdk_display_get_default_seat(display);
          GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
          if (!pointer) return std::nullopt;
          int x = 0, y = 0;
          gdk_device_get_position(pointer, nullptr, &x, &y);
          GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
          const double s = m ? gdk_monitor_get_scale_factor(m) : 1;
          return PhysicalPoint{x * s, y * s};
        },
        std::nullopt);
  }

  Status<> window_action(UiCaller ui, std::string_view label, WindowAction action) override {
    return with_window(ui, label, [action](WindowRec& w) {
      GtkWindow* window = GTK_WINDOW(w.window);
      switch (action) {
        case WindowAction::close:
          gtk_window_close(window);
          break;
        case WindowAction::minimize:
          gtk_window_iconify(window);
          break;
        case WindowAction::toggle_maximize:
          if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
          } else {
            gtk_window_maximize(window);
          }
          break;
        case WindowAction::start_dragging: {
          GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
          GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
          // A display with no pointer (a compositor with no seat) has nothing to drag with.
          if (!pointer) break;
          int x = 0, y = 0;
          gdk_device_get_position(pointer, nullptr, &x, &y);
          gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
          break;
        }
      }
    });
  }

  void set_window_event_sink(WindowEventSink sink) override {
    sink_ = std::move(sink);
  }

  void open_file_picker(bool photos, std::function<void(Result<PickedPaths>)> done) override {
    until_answered<PickedPaths>(std::move(done), [this, photos](auto answered) {
      return gtk_desktop::show_file_picker(main_window(), photos, std::move(answered));
    });
  }

  void open_dialog(const DialogRequest& request,
                   std::function<void(Result<DialogAnswer>)> done) override {
    until_answered<DialogAnswer>(std::move(done), [this, request](auto answered) {
      return gtk_desktop::show_dialog(main_window(), request, std::move(answered));
    });
  }

  std::vector<std::string> window_labels(UiCaller ui) override {
    return on_ui(
        ui,
        [this] {
          std::vector<std::string> out;
          for (const auto& [label, rec] : windows_) out.push_back(label);
          return out;
        },
        std::vector<std::string>{});
  }

  std::optional<std::string> theme(UiCaller ui) override {
    return on_ui(
        ui, [] { return gtk_desktop::theme(); }, std::optional<std::string>());
  }

  Result<std::optional<std::vector<std::string>>> clipboard_files(UiCaller ui) override {
    return read_clipboard<std::optional<std::vector<std::string>>>(
        ui, [](gtk_desktop::ClipboardReads& reads, auto answered) { reads.files(answered); });
  }

  Status<> set_clipboard_files(UiCaller ui, const std::vector<std::string>& paths) override {
    return on_ui(
        ui,
        [paths]() -> Status<> {
          if (!gtk_desktop::display_keeps_a_clipboard()) {
            return Error{std::string(kNoSeatClipboardText)};
          }
          gtk_desktop::set_clipboard_files(paths);
          return Unit{};
        },
        Status<>(Unit{}));
  }

  Result<std::optional<std::string>> clipboard_image_png(UiCaller ui) override {
    return read_clipboard<std::optional<std::string>>(
        ui, [](gtk_desktop::ClipboardReads& reads, auto answered) { reads.image_png(answered); });
  }

  // A chosen entry reaches the window's page as "menu-event" with the entry's id.
  Status<> popup_menu(UiCaller ui, std::string_view label, const std::vector<PopupEntry>& entries,
                      std::optional<PhysicalPoint> at) override {
    return on_ui(
        ui,
        [this, window = std::string(label), entries, at]() -> Status<> {
          WindowRec* rec = find(window);
          if (!rec) return Error{"window not found: " + window};
          const bool shown = gtk_desktop::popup_menu(
              GTK_WINDOW(rec->window), entries, at,
              [this, window](const std::string& id) { emit("menu-event", window, quoted(id)); });
          if (!shown) return Error{"the window is not on the screen"};
          return Unit{};
        },
        Status<>(Error{"the window did not answer in time"}));
  }

  void post(std::function<void()> work) override {
    if (display_gone_) return;  // nothing runs on a loop whose display is gone
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Queued whichever thread asks: GLib would run an invocation at once on a thread that can take
  // the loop's context, which before the run is any thread.
  void quit() override {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &Impl::on_quit, this, nullptr);
    std::lock_guard lock(quit_mutex_);
    drop_quit();
    quit_ = source;
    g_source_attach(source, nullptr);
  }

  void set_system_notifier(
      std::function<void(std::string_view, std::string_view, std::string_view, bool)> notify)
      override {
    notify_ = std::move(notify);
  }

  void set_display_loss(std::function<void()> end) override {
    display_loss_end_ = std::move(end);
  }

  void run(Invoker& gate) override {
    gate_ = &gate;
    const MainWindowConfig& m = host_->main_window();
    WindowSpec window_form;
    window_form.label = m.label;
    window_form.title = m.title;
    window_form.page = m.page;
#ifdef KORVEL_TEST_BUILD
    // A test build can open the main window on another page of the front end (its timing page).
    if (const char* page = std::getenv("KORVEL_SHELL_PAGE")) window_form.page = page;
#endif
    window_form.width = m.width;
    window_form.height = m.height;
    window_form.min_width = m.min_width;
    window_form.min_height = m.min_height;
    window_form.decorations = m.decorations;
    window_form.resizable = m.resizable;
    if (auto made = make_window(window_form); !made) {
      host_->log(LogLevel::error, "could not open the main window",
                 {{"error", made.error().full_text()}});
      return;
    }
    running_ = true;
    // The shell's start on the display ends as its loop first runs, the main window made.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer host) -> gboolean {
          static_cast<WindowShellHost*>(host)->started_on_display();
          return G_SOURCE_REMOVE;
        },
        host_.get(), nullptr);
    gtk_main();
    running_ = false;
    stopped_ = true;
    end_dialogs();
    gate_ = nullptr;
  }

 private:
  // A page's call under way: its answer goes to that page of that window, under the page's id.
  struct Pending {
    std::string label;
    std::uint64_t page_id = 0;
    std::uint64_t page = 0;
  };

  // A dialog opened and not yet answered: what answers the caller with an error and, once shown,
  // what takes the dialog off the screen and the source of its limit.
  struct OpenDialog {
    std::function<void(Error)> fail;
    std::function<void()> close;
    guint limit = 0;
  };

  // One reveal on its way through the session bus; the user-interface thread alone.
  struct Reveal {
    Impl* shell = nullptr;
    std::string item, folder_uri;
    bool is_folder = false;
    GCancellable* cancel = nullptr;
    GSource* limit = nullptr;

    ~Reveal() {
      if (limit) {
        g_source_destroy(limit);
        g_source_unref(limit);
      }
      if (cancel) g_object_unref(cancel);
    }
  };
  // How long the bus and the file manager service may take to show an item.
  static constexpr guint kRevealLimitSeconds = 5;

  static void start_reveal(const Reveal& given) {
    auto* reveal = new Reveal{given.shell, given.item, given.folder_uri, given.is_folder};
    reveal->cancel = g_cancellable_new();
    reveal->limit = g_timeout_source_new_seconds(kRevealLimitSeconds);
    g_source_set_callback(
        reveal->limit,
        [](gpointer cancel) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(cancel));
          return G_SOURCE_REMOVE;
        },
        reveal->cancel, nullptr);
    g_source_attach(reveal->limit, nullptr);
    g_bus_get(G_BUS_TYPE_SESSION, reveal->cancel, &Impl::on_reveal_bus, reveal);
  }

  static void on_reveal_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return end_reveal(reveal, false);
    const gchar* items[] = {reveal->item.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1",
                           reveal->is_folder ? "ShowFolders" : "ShowItems",
                           g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kRevealLimitSeconds * 1000, reveal->cancel, &Impl::on_revealed, reveal);
    g_object_unref(bus);
  }

  static void on_revealed(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply) g_variant_unref(reply);
    end_reveal(static_cast<Reveal*>(data), reply != nullptr);
  }

  static void end_reveal(Reveal* reveal, bool shown) {
    std::unique_ptr<Reveal> done(reveal);
    if (shown) return;
    if (auto opened = reveal->shell->open_uri(reveal->folder_uri); !opened) {
      reveal->shell->host_->log(LogLevel::warn, "could not open the file manager",
                                {{"error", opened.error().full_text()}});
    }
  }

  // Shows a dialog on the user-interface thread and returns: nothing waits for the user there or
  // anywhere else. Its outcome goes to `done` once: the user's choice, or an error when the dialog
  // is closed unanswered (its limit, the shell's end), or when the shell no longer opens dialogs.
  // `show` gets the callback of the user's answer and gives what closes the dialog.
  template <class T, class Show>
  void until_answered(std::function<void(Result<T>)> done, Show show) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(dialogs_mutex_);
      if (!dialogs_closed_) {
        id = next_dialog_++;
        dialogs_[id].fail = [done](Error why) { done(std::move(why)); };
      }
    }
    if (id == 0) return done(application_closing_error());
    post([this, id, done = std::move(done), show = std::move(show)]() mutable {
      {
        std::lock_guard lock(dialogs_mutex_);
        if (!dialogs_.contains(id)) return;  // ended before it was shown
      }
      std::function<void()> close = show([this, id, done](T answer) {
        if (take_dialog(id)) done(std::move(answer));
      });
      const guint limit = g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::seconds(kDialogAnswerLimit).count()),
          &Impl::on_dialog_limit, new DialogOfShell{this, id},
          [](gpointer data) { delete static_cast<DialogOfShell*>(data); });
      std::lock_guard lock(dialogs_mutex_);
      const auto open = dialogs_.find(id);
      // Answered while it was being shown: its dialog is gone, and nothing of it is kept.
      if (open == dialogs_.end()) {
        g_source_remove(limit);
        return;
      }
      open->second.close = std::move(close);
      open->second.limit = limit;
    });
  }

  struct DialogOfShell {
    Impl* shell;
    std::uint64_t id;
  };

  static gboolean on_dialog_limit(gpointer data) {
    const auto* of = static_cast<DialogOfShell*>(data);
    of->shell->end_dialog(of->id, kDialogUnansweredText);
    return G_SOURCE_REMOVE;
  }

  // True once for an open dialog, which is then no longer open: its answer is to be given now.
  // On the user-interface thread, as every answer and end of a shown dialog is.
  bool take_dialog(std::uint64_t id) {
    std::optional<OpenDialog> open;
    {
      std::lock_guard lock(dialogs_mutex_);
      auto it = dialogs_.find(id);
      if (it == dialogs_.end()) return false;
      open = std::move(it->second);
      dialogs_.erase(it);
    }
    if (open->limit) g_source_remove(open->limit);
    return true;
  }

  // Closes the dialog, if still open, and answers its caller with `why`.
  void end_dialog(std::uint64_t id, std::string_view why) {
    std::optional<OpenDialog> open;
    {
      std::lock_guard lock(dialogs_mutex_);
      auto it = dialogs_.find(id);
      if (it == dialogs_.end()) return;
      open = std::move(it->second);
      dialogs_.erase(it);
    }
    finish(*open, Error{std::string(why)});
  }

  // Every open dialog closed and answered with the application's end; none opens after this.
  void end_dialogs() {
    std::map<std::uint64_t, OpenDialog> open;
    {
      std::lock_guard lock(dialogs_mutex_);
      dialogs_closed_ = true;
      open.swap(dialogs_);
    }
    for (auto& [id, dialog] : open) finish(dialog, application_closing_error());
  }

  static void finish(OpenDialog& dialog, Error why) {
    if (dialog.limit) g_source_remove(dialog.limit);
    if (dialog.close) dialog.close();
    dialog.fail(std::move(why));
  }

  // A clipboard read: the clipboard's owner is another program, asked on the user-interface
  // thread in a call that returns at once and waited for here, as a task wait of the caller's
  // scope, at most kClipboardReadLimit (the caller tells its own end from the owner's silence).
  // Its late answer goes nowhere. Never on the user-interface thread, which waits on no other
  // program.
  template <class T, class Request>
  Result<T> read_clipboard(UiCaller ui, Request request) {
    if (std::this_thread::get_id() == ui_thread_) {
      return Error{"the clipboard is read only by a command that can wait"};
    }
    WaitScope* scope = ui.scope();
    if (!scope) return Error{"the clipboard is read only by a command that can wait"};
    if (stopped_) return application_closing_error();
    // Read here only once the read said it is done: it is the read's until then.
    auto got = std::make_shared<std::optional<Result<T>>>();
    const bool done = host_->await_ui(
        *scope,
        [&](std::function<void()> finished) {
          post([this, got, request, finished] {
            request(clipboard_reads_,
                    std::function<void(Result<T>)>([got, finished](Result<T> value) {
                      *got = std::move(value);
                      finished();
                    }));
          });
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kClipboardReadLimit));
    if (done && *got) return std::move(**got);
    return Error{std::string(kClipboardSilentText)};
  }

  // The display is gone, and with it every window: nothing more is asked of it. Each open
  // dialog's caller is answered (its widget is left to the process's end, as no call may reach
  // the display), a line says why the program ends, and the program's end follows.
  void display_lost(gtk_desktop::DisplayLoss loss) {
    display_gone_ = true;
    // Before the program's own end is set: the start's end, which removes what the run made.
    if (!display_loss_end_) {
      host_->display_lost_during_start(loss == gtk_desktop::DisplayLoss::answers_not_taken);
      return;
    }
    stopped_ = true;
    std::map<std::uint64_t, OpenDialog> open;
    {
      std::lock_guard lock(dialogs_mutex_);
      dialogs_closed_ = true;
      open.swap(dialogs_);
    }
    for (auto& [id, dialog] : open) dialog.fail(application_closing_error());
    std::fprintf(stderr,
                 "korvel_app: the display went away; the windows' state is saved and the program "
                 "ends (status %d)\n",
                 kDisplayLostStatus);
    if (display_loss_end_) display_loss_end_();
  }

  // A quit still queued never runs: it would reach a shell that is gone.
  void drop_quit() {
    if (!quit_) return;
    g_source_destroy(quit_);
    g_source_unref(quit_);
    quit_ = nullptr;
  }

  // Work carried over to the user-interface thread, waited for as a task wait of the caller's
  // scope (through the host): it holds no worker, and no lock is held while it runs. The work
  // owns what it uses (it captures copies), so a caller that gave up at kUiWait or at its scope's
  // end leaves nothing behind that the work could still reach; its result then goes nowhere. On
  // the user-interface thread the work runs at once; a caller with no scope to wait in, off that
  // thread, waits for nothing and gets the fallback. Out of line: inlined, GCC 12 takes the copy
  // of an empty optional fallback for a read of uninitialised memory.
  template <class F>
  [[gnu::noinline]] std::invoke_result_t<F&> on_ui(UiCaller ui, F work,
                                                   const std::invoke_result_t<F&>& fallback) {
    using T = std::invoke_result_t<F&>;
    if (display_gone_) return fallback;
    if (std::this_thread::get_id() == ui_thread_) return work();
    WaitScope* scope = ui.scope();
    if (!scope) return fallback;
    if (stopped_) return fallback;  // no loop runs any more to carry the work out
    // Read here only once the work said it is done: it is the work's until then.
    auto result = std::make_shared<std::unique_ptr<T>>();
    const bool done = host_->await_ui(
        *scope,
        [&](std::function<void()> finished) {
          post([result, work, finished]() mutable {
            *result = std::make_unique<T>(work());
            finished();
          });
        },
        kUiWait);
    if (!done || !*result) return fallback;
    return std::move(**result);
  }

  template <class F>
  Status<> with_window(UiCaller ui, std::string_view label, F act) {
    return on_ui(
        ui,
        [this, label = std::string(label), act]() mutable -> Status<> {
          WindowRec* rec = find(label);
          if (!rec) return Error{"window not found: " + label};
          act(*rec);
          return Unit{};
        },
        Status<>(Error{"the window did not answer in time"}));
  }

  // GTK's monitor geometry is in logical pixels; the physical ones are those times the scale.
  static bool list_monitors(std::vector<Monitor>& out) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g, wa;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &wa);
      const double s = gdk_monitor_get_scale_factor(m);
      Monitor monitor;
      monitor.frame = {g.x * s, g.y * s, g.width * s, g.height * s};
      monitor.work_area = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
      monitor.scale = s;
      monitor.primary = m == primary || (!primary && i == 0);
      out.push_back(monitor);
    }
    return true;
  }

  WindowRec* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  GtkWindow* main_window() {
    WindowRec* rec = find("main");
    return rec ? GTK_WINDOW(rec->window) : nullptr;
  }

  void trace_line(std::string line) {
    if (trace_) host_->trace(std::move(line));
  }

  // Answers and events for the pages, in the order they were given. Whatever gathered while
  // the user-interface thread was busy goes to each page as one script.
  struct Outgoing {
    std::string to;     // a label, or "*"
    std::string event;  // empty for an answer
    std::string script;
    std::uint64_t page = 0;  // an answer's: the page that asked, the only one it goes to
  };

  void send_to_pages(Outgoing item) {
    bool schedule = false;
    {
      std::lock_guard lock(outgoing_mutex_);
      outgoing_.push_back(std::move(item));
      schedule = !flush_scheduled_;
      flush_scheduled_ = true;
    }
    if (schedule) post([this] { flush_to_pages(); });
  }

  void flush_to_pages() {
    std::vector<Outgoing> batch;
    {
      std::lock_guard lock(outgoing_mutex_);
      batch.swap(outgoing_);
      flush_scheduled_ = false;
    }
    std::map<std::string, std::string> scripts;
    for (const Outgoing& item : batch) {
      for (auto& [label, rec] : windows_) {
        if (item.to != "*" && item.to != label) continue;
        if (item.page != 0 && item.page != rec->page) continue;
        bool wanted = item.event.empty();
        for (const auto& [id, name] : rec->listeners) wanted = wanted || name == item.event;
        if (wanted) scripts[label] += item.script;
      }
    }
    for (const auto& [label, script] : scripts) {
      if (WindowRec* rec = find(label)) {
        webkit_web_view_evaluate_javascript(rec->view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
  }

  Status<> open_uri(const std::string& uri) {
    // The handler is started as every child of this program is, never by GLib's own launch,
    // which finds its programs on PATH unchecked; the loop reaps it when it ends.
    auto handler = host_->start_link_handler(uri);
    if (!handler) return std::move(handler).error();
    g_child_watch_add(
        static_cast<GPid>(*handler), [](GPid, gint, gpointer) {}, nullptr);
    return Unit{};
  }

  Status<> make_window(const WindowSpec& window_form) {
    if (find(window_form.label))
      return Error{"a window with label `" + window_form.label + "` already exists"};
    // Each window beside the main one starts a page process of its own.
    if (!windows_.empty()) {
      if (auto refused = host_->refuses_another_window()) return Error{std::move(*refused)};
    }
    auto rec = std::make_unique<WindowRec>();
    rec->shell = this;
    rec->label = window_form.label;
    rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(rec->window);
    gtk_window_set_title(window, window_form.title.c_str());
    gtk_window_set_default_size(window, toolkit_size(window_form.width),
                                toolkit_size(window_form.height));
    {
      GdkGeometry hints{};
      hints.min_width = toolkit_size(window_form.min_width.value_or(0));
      hints.min_height = toolkit_size(window_form.min_height.value_or(0));
      const GdkRectangle largest = largest_window_size();
      hints.max_width = std::max(largest.width, hints.min_width);
      hints.max_height = std::max(largest.height, hints.min_height);
      gtk_window_set_geometry_hints(window, nullptr, &hints,
                                    GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (window_form.x && window_form.y) {
      gtk_window_move(window, toolkit_position(*window_form.x), toolkit_position(*window_form.y));
    }
    gtk_window_set_resizable(window, window_form.resizable);
    gtk_window_set_decorated(window, window_form.decorations);
    gtk_window_set_keep_above(window, window_form.always_on_top);
    gtk_window_set_focus_on_map(window, window_form.focus);
    gtk_window_set_accept_focus(window, window_form.focusable);
    gtk_window_set_skip_taskbar_hint(window, window_form.skip_taskbar);
    if (window_form.all_workspaces) gtk_window_stick(window);
    gtk_window_set_icon(window, icon());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    rec->content = content;  // this reference is given back when the window goes
    rec->message_handler = g_signal_connect(content, "script-message-received::korvel",
                                            G_CALLBACK(&Impl::on_page_message), rec.get());
    webkit_user_content_manager_register_script_message_handler(content, "korvel");
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", content, "settings",
                                             engine_settings_, nullptr));
    gtk_desktop::answer_view_requests(rec->view, &engine_answers_);
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(&Impl::on_delete), rec.get());
    g_signal_connect(rec->window, "destroy", G_CALLBACK(&Impl::on_destroy), rec.get());

    g_signal_connect(rec->window, "configure-event", G_CALLBACK(&Impl::on_configure), rec.get());
    // A page is one of the front end's; a test build may also name a whole address, to see
    // how a page of another origin fares.
    std::string uri = std::string(kAppOrigin) + "/" + window_form.page;
#ifdef KORVEL_TEST_BUILD
    if (window_form.page.find("://") != std::string::npos) uri = window_form.page;
#endif
    rec->first_uri = uri;
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), rec.get());
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), rec.get());
    g_signal_connect(rec->view, "web-process-terminated",
                     G_CALLBACK(&Impl::on_web_process_terminated), rec.get());
    webkit_web_view_load_uri(rec->view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(rec->view));
    if (window_form.visible) gtk_widget_show(rec->window);
    windows_.emplace(window_form.label, std::move(rec));
    return Unit{};
  }

  GdkPixbuf* icon() {
    if (!icon_) {
      icon_ = gdk_pixbuf_new_from_data(host_->icon().data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSide,
                                       kIconSide, kIconSide * 4, nullptr, nullptr);
    }
    return icon_;
  }

  // The handlers run here, on this thread: what they ask of the shell is done at once, and a
  // window destroyed as the application ends is still saved before the loop stops.
  void raise(const std::string& label, WindowEvent event) {
    if (sink_) sink_(label, event);
  }

  // What the main window's close does, without asking the window system for it.
  static gboolean on_quit(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string& label = self->host_->main_window().label;
    if (!self->find(label)) return G_SOURCE_REMOVE;
    self->raise(label, WindowEvent::close_requested);
    if (WindowRec* main = self->find(label)) gtk_widget_destroy(main->window);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (rec->shell->sink_) rec->shell->sink_(rec->label, WindowEvent::close_requested);
    return FALSE;
  }

  // The window manager's close under a grab (a menu shown) is the close the toolkit makes
  // without one: the window told, then destroyed.
  bool close_under_grab(GdkWindow* window) {
    for (const auto& [label, rec] : windows_) {
      if (gtk_widget_get_window(rec->window) != window) continue;
      const std::string closing = label;
      raise(closing, WindowEvent::close_requested);
      if (WindowRec* still = find(closing)) gtk_widget_destroy(still->window);
      return true;
    }
    return false;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    Impl* self = rec->shell;
    const std::string label = rec->label;

    // The window can be told of its destruction again as its last reference goes, and the view
    // and its messages may outlive it by a turn of the loop: nothing reaches rec after this.
    g_signal_handlers_disconnect_by_data(widget, rec);
    g_signal_handlers_disconnect_by_data(rec->view, rec);
    g_signal_handlers_disconnect_by_data(rec->view, &self->engine_answers_);
    g_signal_handler_disconnect(rec->content, rec->message_handler);
    // Its page's process ends with the window, whatever its page is doing (a page that loops
    // never reads the engine's word to close, and would outlive the program).
    webkit_web_view_terminate_web_process(rec->view);
    g_object_unref(rec->content);
    self->windows_.erase(label);  // frees rec
    self->raise(label, WindowEvent::destroyed);
    if (label == "main" || self->windows_.empty()) {
      // The application ends with its main window; the others and every dialog go with it.
      self->end_dialogs();
      std::vector<GtkWidget*> rest;
      for (auto& [l, r] : self->windows_) rest.push_back(r->window);
      for (GtkWidget* w : rest) gtk_widget_destroy(w);
      if (self->running_) gtk_main_quit();
    }
  }

  // The largest size a window may have: the stated cap, or the screen's (all its monitors) when
  // that is smaller.
  static GdkRectangle largest_window_size() {
    GdkRectangle largest{0, 0, session::kMaxWindowSide, session::kMaxWindowSide};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return largest;
    int right = 0, bottom = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle geometry{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
      right = std::max(right, geometry.x + geometry.width);
      bottom = std::max(bottom, geometry.y + geometry.height);
    }
    if (right > 0) largest.width = std::min(largest.width, right);
    if (bottom > 0) largest.height = std::min(largest.height, bottom);
    return largest;
  }

  // Another program of the display may size the window past the toolkit's hints (no window
  // manager holds it to them): the toolkit is not told of that size, so that neither the window
  // nor its page is laid out at it, and the display is asked to set it back within the largest.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    const GdkRectangle largest = largest_window_size();
    if (event->width > largest.width || event->height > largest.height) {
      gdk_window_resize(event->window, std::min(event->width, largest.width),
                        std::min(event->height, largest.height));
      return TRUE;
    }
    rec->shell->raise(rec->label, WindowEvent::moved);
    // The place the application now holds for the window, which a move from the display waits
    // for before the display changes again.
    rec->shell->trace_line("{\"configured\":" + rec->shell->quoted(rec->label) + ",\"x\":" +
                           std::to_string(event->x) + ",\"y\":" + std::to_string(event->y) + "}");
    return FALSE;
  }

  // A page load is a new page: the old page's calls end with it (their answers go nowhere) and
  // so do its listeners; the new page numbers its calls afresh without meeting an old answer.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
      // What waits for a window's page to be whole (before it measures it) need not guess when.
      rec->shell->trace_line("{\"loaded\":" + rec->shell->quoted(rec->label) + "}");
      return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    rec->first_committed = true;
    // Kept here: during a later navigation (a redirect's above all) the view's address is
    // already its target, which must be judged against this one.
    const char* shown = webkit_web_view_get_uri(view);
    rec->committed = shown ? shown : "";
    rec->reopening = false;
    const std::uint64_t page = ++rec->page;
    rec->listeners.clear();
    Impl* self = rec->shell;
    std::lock_guard lock(self->calls_mutex_);
    std::erase_if(self->calls_, [&](const auto& call) {
      return call.second.label == rec->label && call.second.page < page;
    });
  }

  // The process that showed a window's page ended (killed, out of memory, crashed): the page's
  // calls are answered in words, as nothing of that page is left to hear them, and the
  // window's first page is loaded again, so that the window hears its events once more. A page
  // whose process keeps ending is stopped (PageProcessEnds): the window shows the shell's own
  // words in its place, and that is logged once.
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    Impl* self = rec->shell;
    const auto next = rec->process_ends.ended(PageProcessEnds::Clock::now());
    if (next == PageProcessEnds::Next::load_again) {
      self->host_->log(LogLevel::warn, "a window's page process ended; its page is loaded again",
                       {{"window", rec->label}, {"reason", termination_reason(reason)}});
    } else if (next == PageProcessEnds::Next::stop) {
      self->host_->log(LogLevel::warn,
                       "a window's page process ended more than " +
                           std::to_string(PageProcessEnds::kMostEnds) + " times within " +
                           std::to_string(PageProcessEnds::kWithin.count()) +
                           " s; its page is not loaded again",
                       {{"window", rec->label}, {"reason", termination_reason(reason)}});
    }
    rec->listeners.clear();
    const std::uint64_t ended = rec->page++;
    std::vector<Pending> orphaned;
    {
      std::lock_guard lock(self->calls_mutex_);
      std::erase_if(self->calls_, [&](const auto& call) {
        if (call.second.label != rec->label || call.second.page > ended) return false;
        orphaned.push_back(call.second);
        return true;
      });
    }
    for (const Pending& call : orphaned) {
      self->trace_line("{\"id\":" + std::to_string(call.page_id) +
                       ",\"err\":" + self->quoted(kPageProcessEndedText) + "}");
    }
    switch (next) {
      case PageProcessEnds::Next::load_again:
        rec->reopening = true;
        webkit_web_view_load_uri(view, rec->first_uri.c_str());
        break;
      case PageProcessEnds::Next::stop:
        // Plain text, of no origin: nothing in it runs or reaches the application.
        rec->showing_stopped = true;
        webkit_web_view_load_plain_text(view, std::string(kPageStoppedText).c_str());
        break;
      case PageProcessEnds::Next::stopped:
        break;
    }
  }

  static bool application_page(std::string_view uri) {
    return uri.starts_with(std::string(kAppOrigin) + "/") || uri == kAppOrigin;
  }

  static std::string_view navigation_kind(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return "link";
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return "form";
      case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return "back-forward";
      case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return "reload";
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return "form-resubmitted";
      default:
        return "other";
    }
  }

  static std::string termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed or was killed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "ended by the shell";
      default:
        return "ended by the engine";
    }
  }

  // A window is navigated only by the application: to the page it opened the window on, once,
  // and again by a reload of the page shown. Every other navigation (a link, a drop, a page's
  // own change of address, `about:`, another path or query of the application's origin) is
  // refused; a drop reaches the page as data alone. A link the user followed to elsewhere opens
  // in the system's handler when the opener's scope admits it.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Shown when the view can show it; else handed to the download, which is refused.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_download(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const bool redirect = webkit_navigation_action_is_redirect(action);
    // The shell's own words in place of a stopped page, once.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && rec->showing_stopped &&
        uri == "about:blank") {
      rec->showing_stopped = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !rec->process_ends.stopped() &&
        application_navigation(
            uri, rec->first_uri, rec->committed, rec->first_committed,
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD,
            rec->reopening, redirect)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    rec->shell->engine_answers_.said(
        "decide-policy", "refused",
        std::string(navigation_kind(action)) + (redirect ? " redirect" : ""));
    const bool own = application_page(uri) || uri.starts_with("about:");
    if (!own && !redirect && webkit_navigation_action_is_user_gesture(action) &&
        rec->shell->host_->may_open_url(uri)) {
      (void)rec->shell->open_uri(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // No page writes a file on this machine: a download a page starts (a link with `download`, an
  // answer the view cannot show) is stopped before it is given a file, and logged with its
  // address's scheme alone. The front end saves what it holds through the application's own
  // command, into the Downloads folder under its names and checks.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* refused, gchar*, gpointer) -> gboolean {
                       webkit_download_cancel(refused);
                       return TRUE;  // no destination, and none of the engine's own
                     }),
                     nullptr);
    webkit_download_cancel(download);
    const char* raw = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string_view uri = raw ? raw : "";
    const std::string_view scheme = uri.substr(0, std::min(uri.find(':'), std::size_t{16}));
    self->host_->log(LogLevel::warn, "a page's download was refused",
                     {{"scheme", std::string(scheme)}});
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const AssetResponse r = self->host_->serve_asset(webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, r.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    rec->shell->page_message(*rec, result);
  }

  void page_message(WindowRec& rec, WebKitJavascriptResult* result) {
    // What a process that has ended posted is of no page now.
    if (rec.reopening || !gate_) return;
    PageMessages& messages = page_messages(rec);
    if (messages.ended) return;
    // A message that is not a text is never read, and its size is not seen without reading it,
    // so the engine may hold any amount of such messages: the page is ended at the first.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      end_flooding_page(rec, "posted a message that is not a text");
      return;
    }
    char* raw = jsc_value_to_string(value);
    const std::string text(raw);
    g_free(raw);
    messages.read += text.size();
    if (messages.read - messages.acknowledged > kMaxMessagesInFlight) {
      end_flooding_page(rec, "posted more than " + std::to_string(kMaxMessagesInFlight >> 20) +
                                 " MiB of messages faster than they were read");
      return;
    }
    probe(rec.view, messages);
    if (text.size() > kMaxPageMessage) return;
    // Only the application's own pages are local; any other page that reached this view is not.
    // The page is the one the window committed: the view's address may already be a
    // navigation's target.
    const bool local = application_page(rec.committed);
    const PageOrigin origin{
        .label = rec.label,
        .local = local,
        .number =
            [this, &rec](std::uint64_t page_id) {
              std::lock_guard lock(calls_mutex_);
              const std::uint64_t number = next_call_++;
              calls_.emplace(number, Pending{rec.label, page_id, rec.page});
              return number;
            },
        .answer = [this](std::uint64_t number, const Answer& given) { answer(number, given); },
        .assembly = &messages.assembly,
    };
    host_->take_page_message(text, origin, *gate_);
  }

  // The page posted faster than it took its turns back, past the bound, or posted what cannot be
  // measured: its process is ended before the engine holds more of its messages here, and the
  // window loads its page again (on_web_process_terminated).
  void end_flooding_page(WindowRec& rec, const std::string& what) {
    page_messages(rec).ended = true;
    const bool stops = rec.process_ends.next_end_stops(PageProcessEnds::Clock::now());
    host_->log(LogLevel::warn,
               "a window's page " + what + "; its process is ended" +
                   (stops ? "" : " and its page loaded again"),
               {{"window", rec.label}});
    webkit_web_view_terminate_web_process(rec.view);
  }

  // What the page shown has posted: counted afresh for each page, and a script on its way to an
  // earlier one acknowledges nothing of it.
  static PageMessages& page_messages(WindowRec& rec) {
    auto* messages =
        static_cast<PageMessages*>(g_object_get_data(G_OBJECT(rec.view), kPageMessagesKey));
    if (!messages) {
      messages = new PageMessages;
      g_object_set_data_full(G_OBJECT(rec.view), kPageMessagesKey, messages,
                             [](gpointer kept) { delete static_cast<PageMessages*>(kept); });
      messages->page = rec.page;
    }
    if (messages->page != rec.page) {
      const std::uint64_t probes = messages->probes + 1;
      *messages = PageMessages{};
      messages->page = rec.page;
      messages->probes = probes;
    }
    return *messages;
  }

  // Sends the page a script that does nothing, unless one is on its way: once it has run, what
  // was read before it was sent is acknowledged, and another goes if more has been read since.
  // The script carries its number alone, so that nothing is left over when it never comes back.
  static void probe(WebKitWebView* view, PageMessages& messages) {
    if (messages.probing || messages.read == messages.acknowledged) return;
    messages.probing = true;
    messages.probe_read = messages.read;
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr,
                                        &Impl::on_probe_ran, GSIZE_TO_POINTER(++messages.probes));
  }

  static void on_probe_ran(GObject* source, GAsyncResult* outcome, gpointer number) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, outcome, &error)) {
      g_object_unref(value);
    }
    const bool ran = error == nullptr;
    if (error) g_error_free(error);
    auto* messages = static_cast<PageMessages*>(g_object_get_data(source, kPageMessagesKey));
    // A script sent to an earlier page: its page's count is gone.
    if (!messages || messages->probes != GPOINTER_TO_SIZE(number)) return;
    messages->probing = false;
    // Not run: nothing is acknowledged, and the next message sends another.
    if (!ran) return;
    messages->acknowledged = std::max(messages->acknowledged, messages->probe_read);
    probe(view, *messages);
  }

  // A JSON value handed to the page as text that the page parses: a script literal would read
  // some keys ("__proto__") differently from JSON, and what a node sends must arrive as sent.
  std::string as_parsed_json(std::string_view json_text) {
    return "JSON.parse(" + quoted(json_text) + ")";
  }

  std::string quoted(std::string_view text) {
    return host_->quoted(text);
  }

  std::unique_ptr<WindowShellHost> host_;
  bool trace_;
  bool tells_positions_;
  std::thread::id ui_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* engine_settings_ = nullptr;
  gtk_desktop::EngineAnswers engine_answers_;  // user-interface thread only
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<gtk_desktop::SelectionGuard> selection_guard_;  // user-interface thread only
  gtk_desktop::ClipboardReads clipboard_reads_;                   // user-interface thread only
  // Held from before the toolkit's first connection (create), the loss handed to this shell.
  std::unique_ptr<gtk_desktop::DisplayLossWatch> display_loss_watch_;
  gtk_desktop::CloseUnderGrab close_under_grab_{
      [this](GdkWindow* window) { return close_under_grab(window); }};
  std::atomic<bool> display_gone_{false};
  std::function<void()> display_loss_end_;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;  // user-interface thread only
  std::uint64_t next_listener_ = 1;
  WindowEventSink sink_;
  Invoker* gate_ = nullptr;
  bool running_ = false;
  std::atomic<bool> stopped_{false};
  std::mutex quit_mutex_;
  GSource* quit_ = nullptr;  // the last quit(), queued or done
  std::mutex dialogs_mutex_;
  std::uint64_t next_dialog_ = 1;
  bool dialogs_closed_ = false;
  std::map<std::uint64_t, OpenDialog> dialogs_;
  std::mutex outgoing_mutex_;
  std::vector<Outgoing> outgoing_;
  bool flush_scheduled_ = false;
  std::mutex calls_mutex_;
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, Pending> calls_;
  std::function<void(std::string_view, std::string_view, std::string_view, bool)> notify_;
};

std::unique_ptr<WindowShell> create(std::unique_ptr<WindowShellHost> host, bool trace,
                                    std::string_view backend) {
  // The program decided the display, and the backend that opens it (no GDK_BACKEND is left to
  // choose another): on X11 the selections' guard and the display's loss are held beneath the
  // toolkit.
  const std::string allowed(backend);
  gdk_set_allowed_backends(allowed.c_str());
  // From before the toolkit's first connection: a loss anywhere in its start is the start's end.
  auto display_loss_watch = std::make_unique<gtk_desktop::DisplayLossWatch>(
      [start = host.get()](gtk_desktop::DisplayLoss loss) {
        start->display_lost_during_start(loss == gtk_desktop::DisplayLoss::answers_not_taken);
      });
  if (!gtk_desktop::open_toolkit_display()) return nullptr;
  display_loss_watch->watch_the_opened_display();
  if (const auto connection = gtk_desktop::toolkit_x_connection();
      connection && !host->accepts_x_connection(*connection)) {
    return nullptr;
  }
  // Read once and kept for the run: the engine's sockets and sandbox folders go to the runtime
  // folder named now, the run's own place for them.
  (void)g_get_user_runtime_dir();
  // A Wayland compositor places each window and tells no client where it is.
  return std::make_unique<Impl>(std::move(host), trace, allowed == "x11",
                                std::move(display_loss_watch));
}

class FailureWatch final : public EngineFailureWatch {
 public:
  explicit FailureWatch(std::unique_ptr<gtk_desktop::FatalMessagesWatch> watch)
      : watch_(std::move(watch)) {}

 private:
  std::unique_ptr<gtk_desktop::FatalMessagesWatch> watch_;
};

std::unique_ptr<EngineFailureWatch> watch_engine_failures(
    std::function<void(std::string cause)> end) {
  auto watch = gtk_desktop::FatalMessagesWatch::take(std::move(end));
  if (!watch) return nullptr;
  return std::make_unique<FailureWatch>(std::move(watch));
}

const WindowShellModule kModule{.version = build_info::kVersion,
                                .create = &create,
                                .watch_engine_failures = &watch_engine_failures};

}  // namespace
}  // namespace korvel::app

extern "C" __attribute__((visibility("default"))) const korvel::app::WindowShellModule*
korvel_window_shell_module() {
  return &korvel::app::kModule;
}
