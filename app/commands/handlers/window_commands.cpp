// The front end's window commands: detached and torn-out windows, the connection snapshot any
// window may ask for, and the push-to-talk overlay.

#include "app/commands/dispatcher.h"
#include "app/commands/gen/push_to_talk_commands.h"
#include "app/commands/gen/windows_commands.h"
#include "app/shell/shell.h"
#include "app/state/app_log.h"
#include "app/state/app_state.h"
#include "app/windows/detached_windows.h"
#include "app/windows/push_to_talk.h"
#include "protocol/json_io.h"

namespace korvel::app {
namespace {

WindowsContext windows(CommandContext& c) {
  return {c.shell, c.state, c.log};
}

Answer status_answer(const Status<>& done) {
  return done ? Answer::null() : Answer::error(done.error().full_text());
}

Answer text_answer(const Result<std::string>& text) {
  return text ? Answer::json_text(*text) : Answer::error(text.error().full_text());
}

Answer open_detached_window(CommandContext& c, const Call& call) {
  auto args = desktop::read_open_detached_window_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  auto label = app::open_detached_window(windows(c), args->request);
  if (!label) return Answer::error(label.error().full_text());
  return Answer::json_text(json_string(*label));
}

Answer restore_torn_out_windows(CommandContext& c, const Call& call) {
  auto args = desktop::read_restore_torn_out_windows_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  auto count = app::restore_torn_out_windows(windows(c), args->profile_scope);
  if (!count) return Answer::error(count.error().full_text());
  return Answer::json_text(std::to_string(*count));
}

Answer return_detached_window(CommandContext& c, const Call& call) {
  return status_answer(app::return_detached_window(windows(c), call.window));
}

Answer update_detached_window_state(CommandContext& c, const Call& call) {
  auto args = desktop::read_update_detached_window_state_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  return status_answer(
      app::update_detached_window_state(windows(c), call.window, std::move(args->new_state)));
}

Answer focus_detached_window(CommandContext& c, const Call& call) {
  auto args = desktop::read_focus_detached_window_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  return status_answer(app::focus_detached_window(windows(c), args->label, args->session_id));
}

Answer list_detached_windows(CommandContext& c, const Call&) {
  return text_answer(list_detached_windows_json(windows(c)));
}

Answer get_detached_window_context(CommandContext& c, const Call& call) {
  return text_answer(detached_window_context_json(windows(c), call.window));
}

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? codec::to_json_text(*text) : std::string("null");
}

// The locks are taken one after another, never together: a connection made or lost between
// them can show in one snapshot beside the sessions of the moment before.
Answer get_connection_snapshot(CommandContext& c, const Call&) {
  std::string out = "{\"connected\":";
  if (auto connection = c.state.connection()) {
    std::optional<std::string> profile;
    {
      std::shared_lock lock(c.state.active_profile_lock);
      profile = c.state.active_profile_name;
    }
    const NodeConnection& n = **connection;
    auto optional_text = [](const std::string& t) {
      return t.empty() ? std::optional<std::string>() : std::optional<std::string>(t);
    };
    out += "true,\"address\":" + codec::to_json_text(n.address) +
           ",\"activeProfileName\":" + text_or_null(profile) +
           ",\"daemonVersion\":" + text_or_null(optional_text(n.daemon_version)) +
           ",\"daemonPlatform\":" + text_or_null(optional_text(n.platform)) +
           ",\"connectionId\":" + text_or_null(optional_text(n.connection_id));
  } else {
    out +=
        "false,\"address\":null,\"activeProfileName\":null,\"daemonVersion\":null,"
        "\"daemonPlatform\":null,\"connectionId\":null";
  }
  out += ",\"sessions\":[";
  {
    std::shared_lock lock(c.state.session_list_lock);
    for (std::size_t i = 0; i < c.state.session_list.size(); ++i) {
      if (i) out += ',';
      json::append_compact(out, c.state.session_list[i]);
    }
  }
  return Answer::json_text(out + "]}");
}

Answer prepare_push_to_talk_overlay(CommandContext& c, const Call&) {
  return status_answer(ensure_push_to_talk_window(c.shell));
}

Answer show_push_to_talk_overlay(CommandContext& c, const Call&) {
  return status_answer(show_push_to_talk(c.shell, c.log));
}

Answer hide_push_to_talk_overlay(CommandContext& c, const Call&) {
  return status_answer(hide_push_to_talk(c.shell));
}

constexpr HandlerEntry kHandlers[] = {
    {"open_detached_window", open_detached_window},
    {"restore_torn_out_windows", restore_torn_out_windows},
    {"return_detached_window", return_detached_window},
    {"update_detached_window_state", update_detached_window_state},
    {"focus_detached_window", focus_detached_window},
    {"list_detached_windows", list_detached_windows},
    {"get_detached_window_context", get_detached_window_context},
    {"get_connection_snapshot", get_connection_snapshot},
    {"prepare_push_to_talk_overlay", prepare_push_to_talk_overlay},
    {"show_push_to_talk_overlay", show_push_to_talk_overlay},
    {"hide_push_to_talk_overlay", hide_push_to_talk_overlay},
};

}  // namespace

std::span<const HandlerEntry> window_command_handlers() {
  return kHandlers;
}

}  // namespace korvel::app
