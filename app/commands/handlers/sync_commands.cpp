// The commands that answer at once on the calling thread: build facts, the pending shell-open
// request, picked files, the terminal echo probe and the file manager's menu.

#include "app/commands/dispatcher.h"
#include "app/commands/gen/app_commands.h"
#include "app/commands/gen/explorer_menu_commands.h"
#include "app/shell/shell_open.h"
#include "app/state/app_log.h"
#include "app/state/app_state.h"
#include "util/build_info.h"

namespace korvel::app {
namespace {

constexpr std::string_view kBuildDate = "2026-12-14T00:33:35Z";
constexpr std::string_view kPlatform = "windows-x64";
constexpr std::string_view kArtifactKind = "app_installer";

Answer get_app_version(CommandContext&, const Call&) {
  return Answer::json_text(json_string(build_info::kVersion));
}
Answer get_app_build_date(CommandContext&, const Call&) {
  return Answer::json_text(json_string(kBuildDate));
}
Answer get_app_platform(CommandContext&, const Call&) {
  return Answer::json_text(json_string(kPlatform));
}
Answer get_app_artifact_kind(CommandContext&, const Call&) {
  return Answer::json_text(json_string(kArtifactKind));
}

Answer take_shell_open(CommandContext& context, const Call&) {
  std::lock_guard lock(context.shell_open.mutex);
  auto pending = std::move(context.shell_open.pending);
  context.shell_open.pending.reset();
  return pending ? Answer::json_text(pending->to_json()) : Answer::null();
}

Answer release_picked_device_file(CommandContext& context, const Call& call) {
  auto args = desktop::read_release_picked_device_file_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  std::lock_guard lock(context.state.picked_device_files_lock);
  if (context.state.picked_device_files.erase(args->path) == 0) {
    return Answer::error("not a picked file: " + args->path);
  }
  return Answer::null();
}

Answer set_terminal_latency_probe(CommandContext& context, const Call& call) {
  auto args = desktop::read_set_terminal_latency_probe_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  context.state.terminal_echo_probe.set_enabled(args->enabled);
  return Answer::null();
}

Answer github_app_cancel(CommandContext&, const Call&) {
  // No GitHub App set-up can be pending before the forge commands exist.
  return Answer::null();
}

Answer set_explorer_menu(CommandContext& context, const Call& call) {
  auto args = desktop::read_set_explorer_menu_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  auto menu = FileManagerMenu::for_this_user();
  if (!menu)
    return Answer::error("could not find the file manager's action folder: HOME is not set");
  auto changed = args->enabled ? menu->install() : menu->remove();
  if (!changed) return Answer::error(changed.error().full_text());
  if (auto recorded = menu->write_opt_out(!args->enabled); !recorded) {
    return Answer::error(recorded.error().full_text());
  }
  context.log.log(LogLevel::info, "korvel_app_lib::commands::explorer_menu",
                  "Explorer menu updated", {{"enabled", args->enabled ? "true" : "false"}});
  return Answer::null();
}

Answer explorer_menu_status(CommandContext&, const Call&) {
  auto menu = FileManagerMenu::for_this_user();
  return Answer::json_text(menu && menu->installed() ? "true" : "false");
}

constexpr HandlerEntry kHandlers[] = {
    {"get_app_version", get_app_version},
    {"get_app_build_date", get_app_build_date},
    {"get_app_platform", get_app_platform},
    {"get_app_artifact_kind", get_app_artifact_kind},
    {"take_shell_open", take_shell_open},
    {"release_picked_device_file", release_picked_device_file},
    {"set_terminal_latency_probe", set_terminal_latency_probe},
    {"github_app_cancel", github_app_cancel},
    {"set_explorer_menu", set_explorer_menu},
    {"explorer_menu_status", explorer_menu_status},
};

}  // namespace

std::span<const HandlerEntry> sync_command_handlers() {
  return kHandlers;
}

}  // namespace korvel::app
