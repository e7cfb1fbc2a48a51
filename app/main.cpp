// korvel_app: the desktop application's back end. The start order: the environment's older
// variable names carried over, the log, the shared state with its profiles, the single-instance
// check, the shell's set-up (the stores' folder, the profiles again), then the shell runs. With
// --headless the shell is JSON lines on standard input and output.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/shell/headless.h"
#include "app/shell/shell_open.h"
#include "app/shell/single_instance.h"
#include "app/state/app_log.h"
#include "app/state/app_state.h"
#include "app/state/folders.h"
#include "util/build_info.h"
#include "util/product_env.h"

namespace korvel::app {
namespace {

LogFilter filter_from_environment() {
  if (auto text = env::read_prefixed_path("LOG")) {
    if (auto filter = LogFilter::parse(*text)) return *filter;
  }
  return LogFilter::info();
}

// The set-up hook: the shell's configuration folder becomes the stores' folder, and the
// profiles are read again from there.
void setup_hook(AppState& state) {
  auto folder = shell_folder(ShellFolder::config);
  if (!folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  state.record_config_folder(*folder);
  auto profiles = load_connection_profiles(state.paths().profiles_file(), state.log());
  std::unique_lock lock(state.profiles_lock);
  state.profiles = std::move(profiles);
}

// A later start of the program: its shell-open request goes to every window, and the main window
// takes the focus.
void shell_open_forwarder(Shell& shell, AppLog& log, const std::vector<std::string>& args) {
  if (auto request = parse_shell_open_request(args)) {
    shell.emit("korvel:shell-open", "*", request->to_json());
  } else {
    log.log(LogLevel::debug, "korvel_app_lib::shell_open", "second start without a request");
  }
  shell.focus_window("main");
}

int run(int argc, char** argv) {
  env::carry_over_prefixed_environment();
  std::vector<std::string> args(argv, argv + argc);
  bool headless = false;
  for (const std::string& a : args) headless = headless || a == "--headless";

  auto log = AppLog::open(app_log_folder(), filter_from_environment());
  AppState state(StorePaths{}, log.get());
  ShellOpenState shell_open;
  shell_open.pending = parse_shell_open_request(args);

  const auto socket = SingleInstance::socket_path();
  if (socket && SingleInstance::hand_over(*socket, args)) return 0;
  if (!headless) {
    std::fputs(
        "korvel_app: the windowed shell is not part of this build; start it with --headless\n",
        stderr);
    return 1;
  }

  HeadlessShell shell(stdout);
  std::unique_ptr<SingleInstance> instance;
  if (socket) {
    instance = std::make_unique<SingleInstance>(*socket,
                                                [&](std::vector<std::string> second, std::string) {
                                                  shell_open_forwarder(shell, *log, second);
                                                });
  }
  setup_hook(state);

  auto pool = std::make_unique<TaskPool>(8);
  Dispatcher dispatcher(AppServices{state, shell_open, shell, *log}, *pool,
                        [&shell](std::uint64_t id, Answer answer) { shell.answer(id, answer); });
  shell.ready(build_info::kVersion);
  shell.run(std::cin, dispatcher);
  pool.reset();  // the tasks under way finish and answer first
  return 0;
}

}  // namespace
}  // namespace korvel::app

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return korvel::app::run(argc, argv);
}
