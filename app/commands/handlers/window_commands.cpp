// The front end's window commands: detached and torn-out windows, the connection snapshot any
// window may ask for, and the push-to-talk overlay.

#include <algorithm>
#include <shared_mutex>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/push_to_talk_commands.h"
#include "app/commands/gen/windows_commands.h"
#include "app/log/app_log.h"
#include "app/shell/shell.h"
#include "app/windows/detached_windows.h"
#include "app/windows/push_to_talk.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {
namespace {

WindowsContext windows(WaitingCommand& c, DetachedWindowState& state) {
  return {c.shell, c.scope, state, c.log};
}

WindowsContext windows(CallingThreadCommand& c, DetachedWindowState& state) {
  return {c.shell, c, state, c.log};
}

Answer status_answer(const Status<>& done) {
  return done ? Answer::null() : Answer::error(done.error().full_text());
}

Answer text_answer(const Result<std::string>& text) {
  return text ? Answer::json_text(*text) : Answer::error(text.error().full_text());
}

std::string text_or_null(const std::optional<std::string>& text) {
  return text ? codec::to_json_text(*text) : std::string("null");
}

}  // namespace

namespace handlers {

Answer run(const desktop::OpenDetachedWindowArgs& args, WaitingCommand& c,
           const WindowsOwners& owners) {
  auto label = open_detached_window(windows(c, owners.windows), args.request, c.scope.waits());
  if (!label) return Answer::error(label.error().full_text());
  return Answer::json_text(json::quoted(*label));
}

Answer run(const desktop::RestoreTornOutWindowsArgs& args, CallingThreadCommand& c,
           const WindowsOwners& owners) {
  auto count = restore_torn_out_windows(windows(c, owners.windows), args.profile_scope);
  if (!count) return Answer::error(count.error().full_text());
  return Answer::json_text(std::to_string(*count));
}

Answer run(const desktop::ReturnDetachedWindowArgs&, WaitingCommand& c,
           const WindowsOwners& owners) {
  return status_answer(return_detached_window(windows(c, owners.windows), c.call.window, c.scope));
}

Answer run(const desktop::UpdateDetachedWindowStateArgs& args, WaitingCommand& c,
           const WindowsOwners& owners) {
  return status_answer(update_detached_window_state(windows(c, owners.windows), c.call.window,
                                                    args.new_state, c.scope));
}

Answer run(const desktop::FocusDetachedWindowArgs& args, CallingThreadCommand& c,
           const WindowsOwners& owners) {
  return status_answer(
      focus_detached_window(windows(c, owners.windows), args.label, args.session_id));
}

// The answer holds every window a run may have open.
static_assert(desktop::kListDetachedWindowsAnswerMaxItems == kMostOpenDetachedWindows);

Answer run(const desktop::ListDetachedWindowsArgs&, CallingThreadCommand& c,
           const WindowsOwners& owners) {
  return text_answer(list_detached_windows_json(windows(c, owners.windows),
                                                desktop::kListDetachedWindowsAnswerMaxItems));
}

Answer run(const desktop::GetDetachedWindowContextArgs&, CallingThreadCommand& c,
           const WindowsOwners& owners) {
  return text_answer(detached_window_context_json(windows(c, owners.windows), c.call.window));
}

// The locks are taken one after another, never together: a connection made or lost between
// them can show in one snapshot beside the sessions of the moment before.
Answer run(const desktop::GetConnectionSnapshotArgs&, CommandContext&,
           const WindowsOwners& owners) {
  std::string out = "{\"connected\":";
  if (const std::optional<ConnectionFacts> connection = owners.connection.facts()) {
    const std::optional<std::string> profile = owners.connection.active_profile();
    const ConnectionFacts& n = *connection;
    out += "true,\"address\":" + codec::to_json_text(n.address) +
           ",\"activeProfileName\":" + text_or_null(profile) +
           ",\"daemonVersion\":" + text_or_null(n.daemon_version) +
           ",\"daemonPlatform\":" + text_or_null(n.platform) +
           ",\"connectionId\":" + text_or_null(n.connection_id);
  } else {
    out +=
        "false,\"address\":null,\"activeProfileName\":null,\"daemonVersion\":null,"
        "\"daemonPlatform\":null,\"connectionId\":null";
  }
  out += ",\"sessions\":[";
  const std::vector<proto::SessionInfo> sessions = owners.sessions.sessions();
  // More sessions than one answer holds: the first of them, and how many more there are.
  const std::size_t listed =
      std::min(sessions.size(), desktop::kGetConnectionSnapshotAnswerMaxItems);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i) out += ',';
    out += codec::to_json_text(sessions[i]);
  }
  out += ']';
  if (listed < sessions.size())
    out += ",\"moreSessions\":" + std::to_string(sessions.size() - listed);
  return Answer::json_text(out + "}");
}

Answer run(const desktop::PreparePushToTalkOverlayArgs&, CallingThreadCommand& c,
           const PushToTalkOwners&) {
  return status_answer(ensure_push_to_talk_window(c.shell, c));
}

Answer run(const desktop::ShowPushToTalkOverlayArgs&, CallingThreadCommand& c,
           const PushToTalkOwners&) {
  return status_answer(show_push_to_talk(c.shell, c, c.log));
}

Answer run(const desktop::HidePushToTalkOverlayArgs&, CallingThreadCommand& c,
           const PushToTalkOwners&) {
  return status_answer(hide_push_to_talk(c.shell, c));
}

}  // namespace handlers
}  // namespace korvel::app
