// The node's messages about agents and projects that do more than become one event: the agent's
// own terminal opening, an agent going idle, and a batch of changed project files.

#include "app/api/gen/node_events.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/log/peer_log.h"
#include "app/state/session_cache.h"
#include "protocol/agent_conversation.h"
#include "protocol/codec/write.h"
#include "protocol/project_files.h"
#include "protocol/sessions.h"

namespace korvel::app::conn {
namespace {

using codec::to_json_value;

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";

}  // namespace

// The session the agent's own terminal runs in joins the cached sessions unless it is there;
// the front end hears of the session, then of the terminal.
void agent_tui_opened_body(ServerMessage& message, const MessageRoute& route) {
  const auto& opened = *message.get_if<ServerMessage::AgentTuiOpened>();
  const EventLoopEnv& env = route.env;
  if (env.sessions) cache_session_if_absent(env, *env.sessions, opened.session);
  json::Object created;
  created.insert("session", to_json_value(opened.session));
  emit_event(env, node_events::session_created, json::Value(std::move(created)));
  json::Object tui;
  tui.insert("agent_id", to_json_value(opened.agent_id));
  tui.insert("session_id", to_json_value(opened.session.id));
  emit_event(env, node_events::agent_tui_opened, json::Value(std::move(tui)));
}

void agent_idle_body(ServerMessage& message, const MessageRoute& route) {
  const auto& idle = *message.get_if<ServerMessage::AgentIdle>();
  route.env.log.log(LogLevel::info, kTarget, "event: agent idle",
                    {{"session_id", json::to_string(idle.session_id)}});
}

// The batch's paths and its flag beside the project's id.
void project_files_changed_body(ServerMessage& message, const MessageRoute& route) {
  const auto& changed = *message.get_if<ServerMessage::ProjectFilesChanged>();
  json::Object out;
  out.insert("project_id", to_json_value(changed.project_id));
  out.insert("paths", to_json_value(changed.changes.paths));
  out.insert("truncated", json::Value(changed.changes.truncated));
  emit_event(route.env, node_events::project_files_changed, json::Value(std::move(out)));
}

}  // namespace korvel::app::conn
