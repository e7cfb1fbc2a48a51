// korvel_app: the desktop application's back end. The start order: the environment's older
// variable names carried over, the log, the shared state with its profiles, the single-instance
// check, the generated context (on a thread of its own), the shell's set-up (the stores' folder,
// the profiles again, the torn-out windows), then the shell runs. With --headless the shell is
// JSON lines on standard input and output. When the shell returns (also at a SIGTERM, SIGINT,
// SIGHUP, SIGQUIT or another request to end, app/lifetime/exit_signals.h, or when the front end
// closes the output), end_application() ends the rest in its own stated order. The whole end,
// from what began it to the process's end, is bounded by one deadline
// (app/lifetime/end_deadline.h), the same for a headless start and a window's: a step held past its
// grace (a call stuck on a file system that stopped answering, a display that holds the window's
// loop) is left, and the program ends with the orderly status after one line naming the step.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/api/app_events.h"
#include "app/commands/dispatcher.h"
#include "app/commands/partial_downloads.h"
#include "app/connection/runtime.h"
#include "app/context/app_context.h"
#include "app/invoke/invoke_gate.h"
#include "app/lifetime/display_start_bound.h"
#include "app/lifetime/end_deadline.h"
#include "app/lifetime/exit_signals.h"
#include "app/lifetime/fatal_signal_end.h"
#include "app/lifetime/orderly_exit.h"
#include "app/local_node/local_runtime.h"
#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "app/paths/kept_stores.h"
#include "app/shell/deep_link.h"
#include "app/shell/engine_limits.h"
#include "app/shell/headless.h"
#include "app/shell/line_input.h"
#include "app/shell/notification_activation.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/shell/shell_open.h"
#include "app/shell/single_instance.h"
#include "app/shell/start_options.h"
#include "app/shell/system_notifications.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "app/state/profiles_watch.h"
#include "app/stores/project_ui_state.h"
#include "app/stores/store_file_stamp.h"
#include "app/update/update_folder.h"
#include "app/waits/line_writer.h"
#include "app/waits/named_path_waits.h"
#include "app/waits/standard_error_words.h"
#include "app/windows/detached_windows.h"
#include "core/build_info.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/files/output_writes.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/standard_descriptors.h"
#include "core/files/store_place.h"
#include "core/product_env.h"
#include "core/text/terminal_text.h"
#include "platform/desktop_display.h"
#include "platform/desktop_session/session_bus_link.h"
#include "platform/display_names.h"
#include "platform/early_end_events.h"
#include "platform/end_events.h"
#include "platform/environment_variables.h"
#include "platform/local_boundary/session_bus.h"
#include "platform/product_environment.h"
#include "platform/program_arguments.h"
#include "platform/stream_waits.h"
#include "platform/terminal.h"
#include "platform/timed_stops.h"
#include "platform/user_folders.h"

namespace korvel::app {

// The program's entry reaches the application's scope for the work of its own it starts.
struct ApplicationSetUp {
  static WaitScope& scope(ApplicationScope& application) { return application.scope_; }
};

namespace {

// How long a display is given to answer when the end it holds is let go: within the last words'
// bound.
constexpr std::chrono::milliseconds kDisplayAnswerAtEnd{250};
// How long a start waits before it tries again at a display whose claim another start holds.
constexpr std::chrono::milliseconds kClaimRetryPause{20};

// Why a window's run ends when its display no longer answers: what the run made is removed first.
std::string display_no_longer_answers(const platform::ReachedDisplay& display) {
  return "the display " + display.name +
         " no longer answers; what this run made is removed and the program ends (status 3)";
}

// The same end when what this run made could not be removed (no thread or no memory for it).
std::string display_no_longer_answers_left(const platform::ReachedDisplay& display) {
  return "the display " + display.name +
         " no longer answers; what this run made is left for the next start to remove, and the "
         "program ends (status 3)";
}

// Why a window's start ends when the window's libraries had no memory to take the display's
// answers (the display is there, its answers unread on the connection): the account's memory
// limits that are near, read as the start began; what the run made is removed first, or left.
struct MemoryRanOutWords {
  std::string removed;
  std::string left;
};
MemoryRanOutWords memory_ran_out_under_the_display(const platform::ReachedDisplay& display,
                                                   const platform::AccountLimits& limits) {
  const std::string limits_near = memory_limits_near(limits);
  const std::string cause =
      "the window's libraries ran out of memory for the answers of the display " + display.name +
      ", which still answers" +
      (limits_near.empty() ? "" : "; the account's limits near: " + limits_near);
  const std::string raise =
      limits_near.empty() ? "" : " (raise the limit, or start with --headless)";
  return {cause + "; what this run made is removed and the program ends (status 3)" + raise,
          cause +
              "; what this run made is left for the next start to remove, and the program ends "
              "(status 3)" +
              raise};
}

LogFilter filter_from_environment() {
  if (auto text = env::read_prefixed_path("LOG")) {
    if (auto filter = LogFilter::parse(*text)) return *filter;
  }
  return LogFilter::info();
}

// The set-up hook: this program becomes the handler of the application's links, the shell's
// configuration folder becomes the stores' folder, the profiles are read again from there, and
// the torn-out windows of the last run are loaded.
void setup_hook(AppState& state, WindowsContext windows) {
  if (auto registered = register_link_scheme_for_this_program(); !registered && state.log()) {
    state.log()->log(LogLevel::warn, "korvel_app_lib::shell",
                     "this program was not made the handler of its links",
                     {{"error", registered.error().full_text()}});
  }
  auto folder = shell_folder(ShellFolder::config);
  if (folder) {
    // Owner-only when it is made: the stores hold tokens. Reached as the stores reach it.
    const auto opened = files::open_store_folder(*folder, files::StoreTrust::owner_only,
                                                 files::StoreFolderMissing::made);
    state.record_config_folder(*folder);
    const auto profiles_file = state.paths().profiles_file();
    // Looked at before the read: a change made after the look is read again by the watch.
    auto stamp = store_file_stamp(profiles_file);
    auto profiles = load_connection_profiles(profiles_file, state.log());
    // A folder refused before any file was there to read is no empty list either: the page
    // says why, as it does for a file refused there.
    if (!opened && !profiles.not_read && profiles_file.parent_path() == *folder) {
      profiles.not_read = saved_profiles_not_read(profiles_file, opened.error());
    }
    state.profiles.replace_as_read(std::move(profiles),
                                   stamp ? std::optional(*stamp) : std::nullopt);
    if (state.log()) {
      tell_of_unreadable_project_ui_state(state.paths().project_ui_state_file(), *state.log());
    }
  }
  load_torn_out_windows(windows, folder);
}

// A later start of the program: the application's links among its arguments become the current
// ones and reach every page, its shell-open request goes to every window, and the main window
// takes the focus, a UI call in the application's scope.
void shell_open_forwarder(Shell& shell, WaitScope& application, AppLog& log, PluginState& plugins,
                          const std::vector<std::string>& args) {
  if (auto links = links_in(args); !links.empty()) {
    std::string payload = "[";
    for (const std::string& link : links) {
      payload += (payload.size() > 1 ? "," : "") + json::quoted(link);
    }
    {
      std::lock_guard lock(plugins.mutex);
      plugins.deep_links = std::move(links);
    }
    shell.emit("deep-link://new-url", "*", payload + "]");
  }
  if (auto request = parse_shell_open_request(args)) {
    forward_shell_open_request(shell, &log, *request);
  } else {
    log.log(LogLevel::debug, "korvel_app_lib::shell_open", "second start without a request");
  }
  (void)shell.focus_window(application, "main");
}

// The exit status of this start when an instance already runs: 0 once it took the arguments, 1
// when it did not answer or is not this account's own (running beside it would have two programs
// rewriting the same stores; a start's arguments go to no other account).
// What holds the earlier releases' name and is not this account's instance of this program is
// told and passed over (`held_by_another` set): only this program ever listened there.
// The line names this start's display and stores, so that an instance of this release answering
// at the earlier releases' name (`earlier`) for others leaves this start to be its own. There, the
// instance is also asked which display it was started on and by which variables it named its
// stores: an earlier release's names neither in its answer.
// An instance that holds the display's claim and did not take this start within the hand-over's
// bound: no second one is started.
int no_answer_within_bound(const std::string& named) {
  say_on_standard_error(
      "korvel_app: another instance is running (%s) but did not answer within 5 s; "
      "not starting a second one\n",
      named.c_str());
  return 1;
}

// With `bound`, the hand-over ends by it: the display's tries of one start share one bound.
std::optional<int> defer_to_running_instance(
    WaitScope& scope, const std::filesystem::path& socket, const std::vector<std::string>& args,
    const SingleInstance::Serves& serves, bool earlier = false, bool* held_by_another = nullptr,
    std::optional<std::chrono::steady_clock::time_point> bound = std::nullopt,
    const std::optional<std::string>& shown = std::nullopt) {
  // The channel as the system names it (a Windows body's is a named pipe), as UTF-8.
  const std::string named = platform::local_boundary::instance_channel_name(socket);
  const auto outcome = SingleInstance::hand_over(scope, socket, args, serves, earlier, bound);
  switch (outcome.kind) {
    case SingleInstance::HandOver::taken: {
      if (earlier) {
        say_on_standard_error(
            "korvel_app: this start was handed over to the instance already running at "
            "the earlier releases' name (%s)\n",
            named.c_str());
        return 0;
      }
      const std::string where =
          platform::local_boundary::instance_place_words(shown ? shown : serves.display);
      say_on_standard_error(
          "korvel_app: this start was handed over to the instance already running %s "
          "(%s)\n",
          where.c_str(), named.c_str());
      return 0;
    }
    case SingleInstance::HandOver::no_answer:
      return no_answer_within_bound(named);
    case SingleInstance::HandOver::not_ours:
      if (earlier) {
        // Only an instance of this program ever listened there: what holds the name now is
        // no instance to hand over to, and no reason not to start.
        if (held_by_another) *held_by_another = true;
        say_on_standard_error(
            "korvel_app: not handing this start over to %s: %s; nothing was sent to it, and "
            "this start goes on without it\n",
            named.c_str(), outcome.refusal.c_str());
        return std::nullopt;
      }
      [[fallthrough]];
    case SingleInstance::HandOver::refused:
      say_on_standard_error(
          "korvel_app: not handing this start over to %s: %s; nothing was sent to it, "
          "and no second instance is started\n",
          named.c_str(), outcome.refusal.c_str());
      return 1;
    case SingleInstance::HandOver::declined:
      say_on_standard_error(
          "korvel_app: the instance already running (%s) did not take this start: %s; "
          "no second instance is started\n",
          named.c_str(), outcome.refusal.c_str());
      return 1;
    case SingleInstance::HandOver::closed:
      say_on_standard_error(
          "korvel_app: the instance already running (%s) ended the hand-over without "
          "taking this start; not starting a second one\n",
          named.c_str());
      return 1;
    case SingleInstance::HandOver::nobody:
    case SingleInstance::HandOver::other_instance:
      break;
  }
  return std::nullopt;
}

// Where the web engine keeps its sandbox folders: the runtime folder, or the cache folder when
// none is named (a runtime folder that is named and refused opens no window).
std::optional<std::filesystem::path> engine_sandbox_folder(
    const Result<std::filesystem::path>& runtime) {
  if (runtime) return *runtime;
  if (platform::runtime_folder_as_named()) return std::nullopt;
  auto cache = platform::user_folder(platform::UserFolder::cache);
  if (!cache) return std::nullopt;
  return *cache;
}

// The engine's place (the runtime folder, or the cache folder when none is named) removed or
// replaced under a window's start.
std::string engine_place_gone_under_the_start(const std::filesystem::path& place) {
  const bool runtime = static_cast<bool>(platform::runtime_folder_as_named());
  return "the " + std::string(runtime ? "runtime" : "cache") + " folder " +
         one_line_text(place.string()).text() +
         " was removed or replaced while the window started; the web engine keeps its sockets "
         "and sandbox folders there, so the window is closed (start again once the folder is "
         "there, or with --headless)";
}

// A fatal error of the window's libraries (`cause`, its domain and message), met while the
// engine keeps its things in `place`.
std::string engine_failed_words(std::string_view cause, const std::filesystem::path& place) {
  const bool runtime = static_cast<bool>(platform::runtime_folder_as_named());
  return "the web engine failed (" + std::string(cause) +
         ") with its sockets and sandbox folders in the " + (runtime ? "runtime" : "cache") +
         " folder " + one_line_text(place.string()).text() +
         "; what this run made is removed, the window state is kept as it was last saved, and "
         "the program ends (status 3) (name another runtime folder of this account's own in "
         "XDG_RUNTIME_DIR, or start with --headless)";
}

#ifdef KORVEL_TEST_BUILD
// A test build can hold the web engine's load for KORVEL_TEST_ENGINE_LOAD_PAUSE_MS milliseconds,
// within the application's scope, said on standard error as it begins, so that a test sends a
// signal within the load: a moment no test can time otherwise.
void hold_the_engine_load_for_the_test(WaitScope& application) {
  const auto text = platform::environment_value("KORVEL_TEST_ENGINE_LOAD_PAUSE_MS");
  if (!text) return;
  unsigned milliseconds = 0;
  if (std::from_chars(text->data(), text->data() + text->size(), milliseconds).ec != std::errc{}) {
    return;
  }
  say_on_standard_error("korvel_app: (a test build) the web engine's load waits %u ms\n",
                        milliseconds);
  (void)pause_in(application, std::chrono::milliseconds(milliseconds));
}
#endif

// Help or the version on standard output, written within the line writer's limit for a reader
// that does not read, and its status: an output that takes none of it (a full disk, a closed
// descriptor) fails the run in its words, as a command's output does; a reader that went away,
// or never read within the limit, leaves nobody to tell.
int write_asked_page(std::string page) {
  const platform::TimedStop limit = platform::TimedStop::make();
  if (!limit.valid()) {
    page.pop_back();
    LineWriter(stdout, {}).write_line(std::move(page));
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + LineWriter::kFinishLimit;
  limit.ready_at(deadline);
  files::OutputFileBuffer output(files::standard_output(), limit.token());
  std::ostream out(&output);
  out << page << std::flush;
  const std::optional<Error> failure = files::write_failure(out);
  // A write given up at the limit is a reader that never read, not an output that failed.
  if (!failure || failure->is(files::SystemCondition::closed_output) ||
      std::chrono::steady_clock::now() >= deadline) {
    return 0;
  }
  say_on_standard_error("korvel_app: %s\n",
                        with_context("writing standard output", *failure).full_text().c_str());
  return 1;
}

int run(const std::vector<std::string>& args) {
  const auto options =
      read_start_options({args.begin() + std::min<std::size_t>(args.size(), 1), args.end()});
  if (!options) {
    platform::give_back_held_end_requests();
    say_on_standard_error("korvel_app: %s\nTry 'korvel_app --help' for more information.\n",
                          options.error().full_text().c_str());
    return 2;
  }
  if (options->ask != StartOptions::Ask::run) {
    // An end this quick has no order to keep: a signal meanwhile ends it as it would any program.
    platform::give_back_held_end_requests();
    return write_asked_page(options->ask == StartOptions::Ask::usage ? std::string(start_usage())
                                                                     : start_version_line());
  }
  // Then: a signal that comes while the program starts ends it once its shell runs.
  // A headless start loads no web engine, which would watch the processor time limit itself: the
  // limit spent is a request to end, in order, as a SIGTERM is.
  auto signals = ExitSignals::install({.cpu_time_limit = options->headless});
  if (!signals) {
    platform::give_back_held_end_requests();
    say_on_standard_error("korvel_app: %s\n", signals.error().full_text().c_str());
    return 1;
  }
  // A window's start, from here to the process's end: a fault or a failed check met inside the
  // program, on any thread, the engine's and GLib's too, ends it in words, never by the signal.
  if (!options->headless) {
    if (auto taken = FatalSignalEnd::take(); !taken) {
      platform::give_back_held_end_requests();
      say_on_standard_error("korvel_app: %s\n", taken.error().full_text().c_str());
      return 1;
    }
  }
  // Ended last, after every part whose end it bounds. A signal during the start, which may be held
  // in the kernel (a log or settings folder on a file system that stopped answering), begins the
  // end at once; the shell's stop below takes its place once there is a shell to stop.
  EndDeadline end;
  const auto stop_at_the_start = (*signals)->stop_with([&end] { end.begin("a signal"); });
  // Before any library and any thread but the signals' own (which reads no environment): every
  // connection to the session bus goes to the bus named here. A signal while the bus is checked
  // begins the end as at any other step of the start.
  const auto runtime = platform::runtime_folder();
  const auto no_bus_because = platform::local_boundary::name_the_session_bus(
      runtime ? std::optional<std::filesystem::path>(*runtime) : std::nullopt);
  const auto no_system_bus_because = platform::local_boundary::name_the_system_bus();
  const auto no_accessibility_bus_because = platform::local_boundary::name_the_accessibility_bus();
  platform::carry_over_prefixed_environment();
  const bool headless = options->headless;
  if (!headless) {
    // An end held past its grace while the display is first asked (a server stopped before the
    // start, which takes the connection and answers nothing) is held by that display.
    end.clean_up_with([asked = platform::named_window_displays(platform::display_names_now())] {
      for (const platform::ReachedDisplay& display : asked) {
        if (!platform::display_answers_within(display, kDisplayAnswerAtEnd)) {
          return EndDeadline::LeftOver{kDisplayLostStatus, display_no_longer_answers(display)};
        }
      }
      return EndDeadline::LeftOver{};
    });
  }
  // Before any thread reads the environment, and before the window's toolkit and web engine
  // start: the display the window opens on, which this start's instance is also for.
  // One that cannot be used opens no window, once no instance running took the start and the
  // window shell's module is loaded.
  const auto window_display =
      headless ? Result<platform::ReachedDisplay>(Error("a headless start opens no window"))
               : settle_display_for_window();
  const std::optional<std::string> display =
      window_display ? std::optional<std::string>(platform::display_key(window_display->identity))
                     : platform::desktop_session_key();
  // How a hand-over names the display: a Wayland display by its socket's path, not by its key,
  // whether this start's window could use it or not.
  const std::optional<std::string> identity =
      window_display ? std::optional<std::string>(window_display->identity)
                     : platform::named_display_identity(platform::display_names_now());
  const std::optional<std::string> display_shown =
      identity && identity->starts_with("wayland")
          ? std::optional<std::string>(one_line_text(identity->substr(7)).text())
          : display;
  // Before any thread reads it, and before the window's toolkit and web engine start.
  (void)remove_window_engine_environment();
  const int engine_signal = window_display ? name_window_engine_signal() : 0;
  // A display refused holds no end: what the end finds then is its own.
  if (!window_display) end.clean_up_with({});
  if (window_display) {
    // An end the display holds past its grace (a server stopped under the window or under the
    // start, which takes connections and answers none) ends as the display's loss does, at any
    // moment of the run: what the run made is removed as each thing registered its removal.
    end.clean_up_with([display = *window_display]() -> EndDeadline::LeftOver {
      if (platform::display_answers_within(display, kDisplayAnswerAtEnd)) return {};
      return {kDisplayLostStatus, display_no_longer_answers(display)};
    });
  }

  end.step("the start's open of the log");
  auto log = AppLog::open(app_log_folder(), filter_from_environment());
  if (no_bus_because) {
    log->log(LogLevel::warn, "korvel_app_lib::session_bus", "no session bus is used",
             {{"why", *no_bus_because}});
  }
  if (no_system_bus_because) {
    log->log(LogLevel::warn, "korvel_app_lib::session_bus", "no system bus is used",
             {{"why", *no_system_bus_because}});
  }
  if (no_accessibility_bus_because) {
    log->log(LogLevel::warn, "korvel_app_lib::session_bus", "no accessibility bus is used",
             {{"why", *no_accessibility_bus_because}});
  }
  const auto end_tells_the_log = end.attach_log(*log);
  end.step("the start's load of the profiles");
  AppState state(StorePaths{}, log.get());
  state.runtime =
      std::make_shared<conn::ConnectionRuntime>(ApplicationSetUp::scope(state.application));
  // The hand-over's pauses and the later starts' UI calls wait in the application's scope.
  WaitScope& application = ApplicationSetUp::scope(state.application);
  ShellOpenState shell_open;
  shell_open.pending = parse_shell_open_request(args);

  PluginState plugins;
  if (auto links = links_in(args); !links.empty()) plugins.deep_links = std::move(links);

  // What this start would be the instance of: its display and the stores it keeps.
  const SingleInstance::Serves serves{display, kept_stores()};
  const auto socket = SingleInstance::socket_path(serves);
  // Every try of this start at its display's instance, and its wait for a start that holds the
  // display's claim to listen, within one bound.
  const auto hand_over_bound = SingleInstance::hand_over_deadline();
  // The display's instance at either place: the runtime folder's channel, then the private
  // folder's, where an instance started while the runtime folder was there or not is found
  // whichever is there now.
  const auto defer_at_either_place = [&]() -> std::optional<int> {
    if (auto code = defer_to_running_instance(application, *socket, args, serves, false, nullptr,
                                              hand_over_bound, display_shown)) {
      return code;
    }
    const auto other = SingleInstance::other_place_socket_path(*socket, false);
    if (!other) return std::nullopt;
    return defer_to_running_instance(application, *other, args, serves, false, nullptr,
                                     hand_over_bound, display_shown);
  };
  if (socket) {
    if (auto code = defer_at_either_place()) return *code;
  } else {
    // Not refused: an account that made the folder first would otherwise keep the program from
    // starting at all. The start goes on as an instance that no later start finds, and says so.
    const std::string where = display ? "on display " + *display : "with no display";
    say_on_standard_error(
        "korvel_app: this start runs without a single instance %s: %s; a later start there "
        "opens another instance\n",
        where.c_str(), socket.error().full_text().c_str());
    log->log(LogLevel::warn, "korvel_app_lib::shell", "the start runs without a single instance",
             {{"error", socket.error().full_text()}});
  }
  // An instance of an earlier release, still running on this display since the upgrade.
  const auto earlier_socket = SingleInstance::earlier_releases_socket_path();
  // What holds that name when it is not this program's: this instance answers no start there.
  bool earlier_held_by_another = false;
  if (earlier_socket) {
    if (auto code = defer_to_running_instance(application, *earlier_socket, args, serves, true,
                                              &earlier_held_by_another)) {
      return *code;
    }
  }
  // The release before this one's names for this display, at either place: an instance of it
  // still running since the upgrade is handed this start only when it was started on this display
  // with these stores.
  if (socket) {
    for (const auto& previous : SingleInstance::previous_release_socket_paths(*socket, display)) {
      if (earlier_socket && previous == *earlier_socket) continue;
      bool passed_over = false;
      if (auto code =
              defer_to_running_instance(application, previous, args, serves, true, &passed_over)) {
        return *code;
      }
    }
  }
  // Listening before the window's toolkit and web engine start: a start that an instance which
  // began listening meanwhile takes starts none of them. The later starts are taken once the
  // shell they go to runs.
  Shell* shell = nullptr;
  std::unique_ptr<SingleInstance> instance;
  // A window's start on a display, or with a runtime folder, that is refused ends before it
  // listens: it leaves nothing there.
  if (socket && (headless || window_display)) {
    // Nobody listened there: the folder is held to the rule a later start's hand-over holds it
    // to before this start makes its socket in it (or fails to, and runs as an instance no later
    // start finds).
    if (auto place = platform::check_window_runtime_folder(socket->parent_path()); !place) {
      say_on_standard_error(
          "korvel_app: not handing this start over to %s: %s; nothing was sent to it, "
          "and no second instance is started\n",
          platform::local_boundary::instance_channel_name(*socket).c_str(),
          place.error().full_text().c_str());
      return 1;
    }
    const auto forward = [&](std::vector<std::string> second, std::string) {
      shell_open_forwarder(*shell, application, *log, plugins, second);
    };
    // Becoming the instance is one claim: a start that another holds it beside (one becoming the
    // instance, or one that ended as this start looked) hands over to it again, within the
    // bound, and never listens beside it.
    for (;;) {
      // Listening at both places, by both claims: an instance started with or without the
      // runtime folder is found by a start made when it has come or gone.
      instance.reset();
      instance = std::make_unique<SingleInstance>(
          *socket, serves, forward, SingleInstance::other_place_socket_path(*socket, true));
      if (instance->listening()) {
        // Each socket it makes, this display's and the earlier releases', goes at any end.
        end.remove_at_end(instance->removal_of_its_sockets());
        break;
      }
      if (auto code = defer_at_either_place()) return *code;
      if (!instance->claimed_elsewhere()) break;
      if (std::chrono::steady_clock::now() + kClaimRetryPause >= hand_over_bound ||
          !pause_in(application, kClaimRetryPause)) {
        return no_answer_within_bound(platform::local_boundary::instance_channel_name(*socket));
      }
    }
    if (!instance->listening()) {
      // Said as a refused place is: a later start there finds no instance to hand over to.
      const std::string where = display ? "on display " + *display : "with no display";
      const std::string named = platform::local_boundary::instance_channel_name(*socket);
      say_on_standard_error(
          "korvel_app: this start runs without a single instance %s: its channel %s could not "
          "be made; a later start there opens another instance\n",
          where.c_str(), named.c_str());
      log->log(LogLevel::warn, "korvel_app_lib::shell", "the start runs without a single instance",
               {{"error", "its channel " + named + " could not be made"}});
    }
    // An earlier release started on this display later hands over here.
    if (earlier_socket && !earlier_held_by_another) {
      (void)instance->also_answer_earlier_releases(*earlier_socket);
    }
  }
  // Once the end has begun no start is handed over here: one that came meanwhile finds no
  // instance, or is closed unanswered and tries again, and becomes the instance itself.
  const std::function<void()> end_of_taking =
      instance ? instance->end_of_taking() : std::function<void()>([] {});
  const auto stop_while_starting = (*signals)->stop_with([&end, &end_of_taking] {
    end.begin("a signal");
    end_of_taking();
  });
  // Once the shell runs (the window's loop turns, the headless shell reads its input), the later
  // starts are taken: a start is said handed over only to an instance that is up. A signal that
  // came before its stop could end the taking leaves the starts untaken.
  const auto take_starts = [&end, &end_of_taking, &instance] {
    if (end.begun()) {
      end_of_taking();
    } else if (instance) {
      instance->take_starts();
    }
  };
  // Where the engine keeps its things: this run's own place beneath it, and what ended runs left.
  const auto engine_folder = engine_sandbox_folder(runtime);
  // A limit of the account's that the engine's load is known to abort under opens no window.
  if (window_display) {
    if (auto refused = engine_start_refusal(platform::account_limits())) {
      say_on_standard_error("korvel_app: %s\n", refused->c_str());
      return 1;
    }
  }

  // The window's toolkit and web engine ask for the session bus on the window's thread, with
  // no limit of their own: the program connects first, and its start-up work until then overlaps
  // the connection's limit. A headless start loads neither, and its notifier connects by itself.
  using platform::SessionBusLink;
  const std::unique_ptr<SessionBusLink> bus_link = headless ? nullptr : SessionBusLink::begin();
  const std::unique_ptr<SessionBusLink> system_bus_link =
      headless ? nullptr : SessionBusLink::begin(SessionBusLink::Bus::system);
  auto context = build_app_context_on_own_thread(frontend_asset_table());
  if (!context) {
    say_on_standard_error("korvel_app: %s\n", context.error().full_text().c_str());
    return 1;
  }

  std::unique_ptr<HeadlessShell> headless_shell;
  // Ended after the shell and the engine's place, before the end it reaches.
  std::unique_ptr<EngineFailureWatch> engine_failures;
  // Ended after the shell, whose engine keeps its things there.
  std::unique_ptr<EnginePlace> engine_place;
  // Ended after the shell, whose end tells the engine's processes to end.
  std::optional<EngineProcessesOutlived> engine_processes_outlived;
  std::unique_ptr<WindowShell> window_shell;
  // The bound of the window shell's start on its display; ended after the shell's run.
  std::unique_ptr<DisplayStartBound> start_bound;
  if (headless) {
    auto input = LineInput::open(platform::handle_of_standard(platform::StandardStream::input));
    if (!input) {
      say_on_standard_error("korvel_app: %s\n", input.error().full_text().c_str());
      return 1;
    }
    headless_shell =
        std::make_unique<HeadlessShell>(std::move(*input), stdout, log.get(), context->main_window,
                                        platform::environment_value("KORVEL_HEADLESS_MONITORS"),
                                        platform::environment_value("KORVEL_HEADLESS_POINTER"));
    shell = headless_shell.get();
  } else {
    // Before the toolkit starts: a bus that did not take the connection is none for the run.
    if (auto bus = bus_link->settle(); !bus) {
      log->log(LogLevel::warn, "korvel_app_lib::shell", "the program goes on without a session bus",
               {{"error", bus.error().full_text()}});
    }
    if (auto bus = system_bus_link->settle(); !bus) {
      log->log(LogLevel::warn, "korvel_app_lib::shell", "the program goes on without a system bus",
               {{"error", bus.error().full_text()}});
    }
    // Loaded only here: a headless start loads none of the window shell's libraries.
    end.step("the start of the window shell");
    if (window_display && engine_folder) {
      const std::filesystem::path folder = *engine_folder;
      end.remove_at_end([folder] { (void)remove_window_engine_leftovers(folder); });
    }
    // From before the toolkit's first connection until the shell's loop runs: a display lost or
    // frozen under the start ends it with the display's status, what the run made removed.
    ShellStartEnds start_ends;
    if (window_display) {
      const std::string lost = display_no_longer_answers(*window_display);
      start_bound = std::make_unique<DisplayStartBound>(
          *window_display, [&end, lost] { end.end_at_once(lost, kDisplayLostStatus); });
      start_ends.display_lost = [&end, lost,
                                 left = display_no_longer_answers_left(*window_display)] {
        end.end_at_once(lost, kDisplayLostStatus, left);
      };
      start_ends.display_answers_not_taken =
          [&end,
           words = memory_ran_out_under_the_display(*window_display, platform::account_limits())] {
            end.end_at_once(words.removed, kDisplayLostStatus, words.left);
          };
    }
    start_ends.started = [bound = start_bound.get(), &take_starts, &engine_place, &end,
                          &engine_folder] {
      if (bound) bound->over();
      // The engine makes its folders by their paths: a runtime folder removed or replaced under
      // the start would have them made wherever its name leads now.
      if (engine_place && engine_folder && !engine_place->at_its_name()) {
        end.end_at_once(engine_place_gone_under_the_start(*engine_folder), 1);
      }
      take_starts();
    };
    start_ends.made = [&end](std::function<void()> removal) {
      end.remove_at_end(std::move(removal));
    };
    // The engine's own fatal errors (its sandbox that could not start) end the run in order at
    // any moment, on whatever thread raised them, as a lost display does.
    if (engine_folder) {
      start_ends.engine_failed = [&end, folder = *engine_folder](std::string cause) {
        end.end_at_once(engine_failed_words(cause, folder), kEngineFailedStatus);
      };
    }
    // The engine's signal sent from outside is a request to end, not a crash in its handler:
    // ours until the engine sets its own, then ours in front of the engine's.
    if (engine_signal != 0) {
      if (auto taken = (*signals)->take_before_its_library(engine_signal); !taken) {
        log->log(
            LogLevel::warn, "korvel_app_lib::shell",
            "the engine's signal from outside ends the program by itself",
            {{"signal", std::to_string(engine_signal)}, {"reason", taken.error().full_text()}});
      }
    }
    start_ends.around_engine_load = [&signals, &log, &application,
                                     engine_signal](const std::function<void()>& engine_load) {
      FatalSignalEnd::at(FatalSignalEnd::Moment::engine_load);
      const std::function<void()> load = [&] {
#ifdef KORVEL_TEST_BUILD
        hold_the_engine_load_for_the_test(application);
#endif
        engine_load();
      };
      if (engine_signal == 0) {
        load();
      } else if (auto taken = (*signals)->take_from_outside(engine_signal, load);
                 !taken || !*taken) {
        log->log(
            LogLevel::warn, "korvel_app_lib::shell",
            "the engine's signal from outside stays the engine's",
            {{"signal", std::to_string(engine_signal)},
             {"reason", taken ? "the engine set no handler for it" : taken.error().full_text()}});
      }
      FatalSignalEnd::at(FatalSignalEnd::Moment::engine_run);
    };
    auto opened = [&] {
      const ExitSignals::TakenHere taken_while_the_toolkit_opens;
      return open_window_shell(*context, *log,
                               platform::environment_value("KORVEL_SHELL_TRACE") == "1",
                               window_display, engine_folder, start_ends);
    }();
    if (!opened) {
      // The toolkit could not open the display that answered the program's check: one that no
      // longer answers was lost or froze since, and ends as the display's loss does.
      if (opened.error().is(WindowShellFailure::display_not_opened) &&
          !platform::display_answers_within(*window_display, kDisplayAnswerAtEnd)) {
        end.end_at_once(display_no_longer_answers(*window_display), kDisplayLostStatus);
      }
      say_on_standard_error("korvel_app: %s\n", opened.error().full_text().c_str());
      return 1;
    }
    engine_failures = std::move(opened->failures);
    engine_place = std::move(opened->place);
    engine_processes_outlived.emplace();
    window_shell = std::move(opened->shell);
    shell = window_shell.get();
  }
  // A SIGTERM, SIGINT, SIGHUP or SIGQUIT ends the run as the end of input or the main window's
  // close does, within the end's deadline from the signal on, wherever the start is then.
  std::atomic<bool> window_signalled{false};
  const auto stop_on_signal = (*signals)->stop_with(
      [&end, &end_of_taking, &headless_shell, &window_shell, &window_signalled] {
        end.begin("a signal");
        end_of_taking();
        if (headless_shell) {
          headless_shell->stop_reading();
        } else {
          window_signalled.store(true);
          window_shell->quit();
        }
      });
  if (window_shell) {
    // A display that stops answering holds the window's thread inside the toolkit, and with it
    // the end: past the deadline the torn-out windows are saved as the window state holds them,
    // without asking the display (the stores are replaced whole, so none is left half written).
    end.leave_with([&window_shell, &state, &log] {
      save_torn_out_windows_at_exit(
          {*window_shell, ApplicationSetUp::scope(state.application), state.windows, *log});
    });
  }

  // The hooks that make UI calls (a click on a notification, a window's events, a later start)
  // serve the application, and wait in its scope.
  // A click on a notification, of the system's or of the headless lines.
  auto activate = [shell, &application](std::string_view target) {
    on_notification_activated(*shell, application, target);
  };
  if (headless_shell) headless_shell->set_notification_activation(activate);
  // The notifier's clicks reach the shell, so it goes before the shell does. It connects to the
  // session bus on its own thread: the start does not wait for the bus.
  auto notifier = start_system_notifier(activate);
  if (notifier) {
    auto show = notify_through(*notifier);
    if (headless_shell) {
      headless_shell->set_system_notifier(show);
    } else {
      window_shell->set_system_notifier(show);
    }
  }
  // An installed update's helper takes over once the program has gone: the end a signal takes.
  state.program_end.set_ender([&end, &end_of_taking, &headless_shell, &window_shell] {
    end.begin("an update's install");
    end_of_taking();
    if (headless_shell) {
      headless_shell->end_for_update();
    } else {
      window_shell->quit();
    }
  });
  const WindowsContext windows{*shell, application, state.windows, *log};
  shell->set_window_event_sink([windows](const std::string& label, WindowEvent event) {
    handle_window_event(windows, label, event);
  });

  end.step("the start's set-up of the stores' folder");
  setup_hook(state, windows);
  end.step("the start of the local node's supervision");
  // Neither the start nor the end waits for the removal of stale downloads: their folders may
  // lie on a network mount whose server went away, so the removal is a call on a named path,
  // which writes to the log only while it is open. It begins once the ready line is out: on
  // Windows the downloads folder is a known folder of the shell's library, which loads the
  // window system's libraries with it, and a start that loaded them beside its own work would
  // be the slower for it.
  const auto prune_stale_downloads = [&state, &log] {
    auto pruning = state.named_paths.start(
        [log = std::weak_ptr<AppLog>(log)]() noexcept {
          try {
            prune_stale_update_downloads(log);
            prune_stale_partial_downloads(log);
          } catch (const std::exception&) {
            // What is left stays for the next run's removal.
          }
        },
        kNamedPathWorkLimit);
    if (!pruning) {
      log->log(LogLevel::warn, "korvel_app_lib::update", "stale downloads were not removed",
               {{"error", pruning.error().full_text()}});
    }
  };
  state.local_runtime = LocalRuntime::create(*log, application);
  if (state.local_runtime) state.local_runtime->start_in_background();
  // Another instance of the account may save the profiles: the list follows the file.
  ProfilesWatch profiles_watch(state.profiles, state.named_paths, application,
                               [&state] { return state.paths().profiles_file(); });

  auto reply = [&](std::uint64_t id, const Answer& answer) {
    if (headless_shell) {
      headless_shell->answer(id, answer);
    } else {
      window_shell->answer(id, answer);
    }
  };
  auto pool = std::make_unique<TaskPool>(8);
  Dispatcher dispatcher(
      AppServices{state, state.connection, shell_open, *shell, *log, plugins, *context}, *pool,
      reply);
  InvokeGate gate(*context, dispatcher, reply);
  // Each window's page process ended with its window (or with the display): what the engine's
  // sandbox left of them.
  if (window_shell && engine_folder) {
    for (const std::string& failed : remove_ended_runs_engine_leftovers(*engine_folder)) {
      log->log(LogLevel::warn, "korvel_app_lib::shell",
               "a sandbox folder of an ended run of the engine was left", {{"error", failed}});
    }
  }
  auto remove_engine_leftovers = [&] {
    if (!window_shell || !engine_folder) return;
    end.step("the removal of the engine's sandbox folders");
    engine_place->removal()();
    for (const std::string& failed : remove_window_engine_leftovers(*engine_folder)) {
      log->log(LogLevel::warn, "korvel_app_lib::shell", "a sandbox folder of the engine was left",
               {{"error", failed}});
    }
  };
  if (headless_shell) {
    end.step("the shell's run");
    headless_shell->ready(build_info::kVersion);
    take_starts();
    prune_stale_downloads();
    headless_shell->run(gate, *context);
    end.begin("the end of input");
    end.step("the shell's end");
    headless_shell->begin_end();
  } else {
    window_shell->set_display_loss([&] {
      end.begin("the display went away", kDisplayLostStatus);
      log->log(LogLevel::warn, "korvel_app_lib::shell", "window shell: the program ends",
               {{"cause", "the display went away"}});
      end_application(RunningParts{state, instance, pool, windows, end});
      // The program ends from within the toolkit's call: what the engine's sandbox left goes
      // here, as at any other end.
      remove_engine_leftovers();
    });
    end.step("the window's loop");
    window_shell->ready(build_info::kVersion);
    prune_stale_downloads();
    {
      const ExitSignals::TakenHere taken_while_the_loop_runs;
      window_shell->run(gate);
    }
    FatalSignalEnd::at(FatalSignalEnd::Moment::program_end);
    // A main window that could not be opened ends the run with its start.
    start_bound.reset();
    end.begin("the main window closed");
    log->log(LogLevel::info, "korvel_app_lib::shell", "window shell: the program ends",
             {{"cause",
               window_signalled.load() ? "a signal asked for the end" : "the main window closed"}});
  }
  // Nothing asks the shell for the end once it is ending.
  state.program_end.stop();
  // Before the shell the connections and tasks emit to goes away.
  end_application(RunningParts{state, instance, pool, windows, end});
  remove_engine_leftovers();
  end.step("the program's remaining parts (the shell, the state, the log's writer)");
  return 0;
}

}  // namespace
}  // namespace korvel::app

int korvel::platform::program_main(std::vector<std::string> arguments) {
  // Before the first word is written (an option refused, a start that cannot go on): a reader of
  // standard error or output that went away makes that write fail, never ends the program by a
  // signal, so that every end keeps its status. Caught with no action, not ignored: a program
  // started from here begins with the default action again.
  if (auto caught = korvel::platform::take_closed_output_as_failed_write(); !caught) {
    korvel::app::say_on_standard_error("korvel_app: cannot run: %s\n",
                                       caught.error().message().c_str());
    return 1;
  }
  // Memory or threads that run out before the program can go on (a start below what it needs)
  // end it with a word and a status, never with an abort.
  if (auto held = korvel::files::hold_closed_standard_descriptors(); !held) {
    korvel::app::say_on_standard_error("korvel_app: cannot run: %s\n",
                                       held.error().message.c_str());
    return 1;
  }
  // Before anything is written: the console shows the UTF-8 text written to it (this program
  // writes no escapes there).
  (void)korvel::platform::prepare_console();
  try {
    std::ios::sync_with_stdio(false);
    return korvel::app::run(arguments);
  } catch (const std::bad_alloc&) {
    korvel::app::say_on_standard_error("korvel_app: not enough memory to run: std::bad_alloc\n");
  } catch (const std::exception& failure) {
    // A thread or another resource that could not be had (Asio's and the standard library's
    // system errors alike).
    korvel::app::say_on_standard_error("korvel_app: cannot run: %s\n", failure.what());
  }
  return 1;
}
