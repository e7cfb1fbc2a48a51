#include "app/shell/gtk/window_shell_loader.h"

#include <string>

#include "app/shell/gtk/engine_environment.h"
#include "app/shell/gtk/engine_processes.h"
#include "app/shell/gtk/sandbox_instances.h"
#include "app/shell/gtk/window_display.h"
#include "app/shell/gtk/window_shell_host.h"
#include "app/shell/window_shell.h"
#include "app/shell/window_shell_module.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::app {

Result<const WindowShellModule*> load_window_shell_module(const std::filesystem::path& path) {
  const std::string failure = "cannot load the window shell module " + path.string();
  auto module = platform::local_boundary::load_module_table<WindowShellModule>(
      path, kWindowShellModuleEntry, failure,
      "the file is not a window shell module of this program");
  if (module && (*module)->version != build_info::kVersion) {
    return Error(failure, "the module belongs to another build of this program");
  }
  return module;
}

std::vector<std::string> remove_window_engine_environment() {
  return engine::remove_engine_environment();
}

Result<platform::ReachedDisplay> settle_display_for_window() {
  return settle_window_display();
}

Result<std::unique_ptr<WindowShell>> open_window_shell(
    const GeneratedContext& context, AppLog& log, bool trace,
    const Result<platform::ReachedDisplay>& display) {
  auto path = platform::local_boundary::beside_running_program(
      platform::local_boundary::module_file_name(kWindowShellModule));
  if (!path) {
    return Error("cannot load the window shell: the folder of the running program is unknown",
                 path.error().full_text());
  }
  KORVEL_ASSIGN_OR_RETURN(auto module, load_window_shell_module(*path));
  if (!display) return display.error();
  const std::string_view backend =
      display->kind == platform::DisplayKind::wayland ? "wayland" : "x11";
  auto shell = module->create(make_window_shell_host(context, log), trace, backend);
  if (!shell) return Error("cannot open a display (use --headless without one)");
  return shell;
}

std::vector<std::string> remove_window_engine_leftovers(const std::filesystem::path& runtime) {
  return engine::remove_this_runs_sandbox_folders(runtime);
}

std::vector<std::string> remove_ended_runs_engine_leftovers(const std::filesystem::path& runtime) {
  return engine::remove_ended_runs_sandbox_folders(runtime);
}

void end_window_engine_processes() {
  (void)engine::end_this_runs_engine_processes();
}

}  // namespace korvel::app
