#include "app/shell/gtk/window_shell_loader.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/gtk/engine_environment.h"
#include "app/shell/gtk/engine_processes.h"
#include "app/shell/gtk/engine_run_folder.h"
#include "app/shell/gtk/sandbox_instances.h"
#include "app/shell/gtk/window_display.h"
#include "app/shell/gtk/window_shell_host.h"
#include "app/shell/window_shell.h"
#include "app/shell/window_shell_module.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/program_module.h"
#include "platform/user_folders.h"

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

int name_window_engine_signal() {
  engine::name_engine_signal();
  return engine::engine_signal();
}

Result<platform::ReachedDisplay> settle_display_for_window() {
  return settle_window_display();
}

namespace {

class RunPlace final : public EnginePlace {
 public:
  explicit RunPlace(std::unique_ptr<engine::EngineRunFolder> folder)
      : folder_(std::move(folder)), ended_sandboxes_(folder_->path()) {}
  std::function<void()> removal() const override {
    return [remove = folder_->removal()] { (void)remove(); };
  }
  bool at_its_name() const override { return folder_->at_its_name(); }

 private:
  std::unique_ptr<engine::EngineRunFolder> folder_;
  // Ended before the folder goes.
  engine::EndedSandboxRemoval ended_sandboxes_;
};

}  // namespace

Result<OpenedWindowShell> open_window_shell(
    const GeneratedContext& context, AppLog& log, bool trace,
    const Result<platform::ReachedDisplay>& display,
    const std::optional<std::filesystem::path>& engine_folder, const ShellStartEnds& ends) {
  auto path = platform::local_boundary::beside_running_program(
      platform::local_boundary::module_file_name(kWindowShellModule));
  if (!path) {
    return Error("cannot load the window shell: the folder of the running program is unknown",
                 path.error().full_text());
  }
  KORVEL_ASSIGN_OR_RETURN(auto module, load_window_shell_module(*path));
  if (!display) return display.error();
  if (!engine_folder) {
    return Error("cannot open the window: the web engine has no folder to keep its files in");
  }
  std::optional<std::string> wayland;
  if (display->kind == platform::DisplayKind::wayland) {
    // As settle_window_display named it: its name in the runtime folder.
    if (const char* name = std::getenv("WAYLAND_DISPLAY")) wayland = name;
  }
  OpenedWindowShell opened;
  // Before anything of the engine's is made and before the toolkit starts: a fatal error of
  // theirs from here on ends the program in order, what the run made removed.
  if (ends.engine_failed && module->watch_engine_failures) {
    opened.failures = module->watch_engine_failures(ends.engine_failed);
  }
  auto folder = engine::EngineRunFolder::make(*engine_folder, wayland);
  if (!folder) {
    return Error("cannot make the web engine's folder of this run", folder.error().full_text());
  }
  // Registered as it is made, before the toolkit's first connection: an end at any moment of the
  // start removes the folder, the engine's processes ended first (registered last, run first).
  if (ends.made) {
    ends.made([remove = (*folder)->removal()] { (void)remove(); });
    ends.made([] { end_window_engine_processes(); });
  }
  const std::string_view backend =
      display->kind == platform::DisplayKind::wayland ? "wayland" : "x11";
  const auto refusal = std::make_shared<std::optional<std::string>>();
  ShellStartEnds with_refusal = ends;
  with_refusal.refused = [refusal](std::string words) { *refusal = std::move(words); };
  {
    // The toolkit reads it as it starts (its Wayland connection), and GLib keeps what it read for
    // the rest of the run: where the engine makes its sockets and sandbox folders.
    const platform::RuntimeFolderNamed named((*folder)->path());
    opened.shell =
        module->create(make_window_shell_host(context, log, with_refusal), trace, backend);
  }
  opened.place = std::make_unique<RunPlace>(std::move(*folder));
  if (!opened.shell && *refusal) return Error(std::move(**refusal));
  if (!opened.shell) {
    return Error(WindowShellFailure::display_not_opened,
                 "cannot open a display (use --headless without one)");
  }
  return opened;
}

std::vector<std::string> remove_window_engine_leftovers(const std::filesystem::path& runtime) {
  return engine::remove_this_runs_sandbox_folders(runtime);
}

std::vector<std::string> remove_ended_runs_engine_leftovers(const std::filesystem::path& runtime) {
  std::vector<std::string> failed = engine::remove_ended_runs_sandbox_folders(runtime);
  for (std::string& words : engine::remove_ended_runs_engine_folders(runtime)) {
    failed.push_back(std::move(words));
  }
  return failed;
}

void end_window_engine_processes() {
  (void)engine::end_this_runs_engine_processes();
}

EngineProcessesOutlived::~EngineProcessesOutlived() {
  (void)engine::end_this_runs_stopped_engine_processes();
}

}  // namespace korvel::app
