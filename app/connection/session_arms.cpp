// What the node's messages about sessions change in this connection's knowledge of its sessions
// before they become their events: the session cache, the attached sessions, and the commands
// that wait for a session to be created or killed.

#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/log/peer_log.h"
#include "app/state/session_cache.h"
#include "protocol/codec/json_io.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::app::conn {

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
using S = ServerMessage;

void log(const EventLoopEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields) {
  env.log.log(level, kTarget, message, fields);
}

void session_killed(const json::Uuid& session, const EventLoopEnv& env) {
  log(env, LogLevel::info, "event: session killed", {{"session_id", json::to_string(session)}});
  env.sessions->remove(session);
}

// A warning of one kind: a node that announces sessions without end gets a few lines a window
// and then their count.
void session_not_kept(const EventLoopEnv& env, std::size_t count) {
  log(env, LogLevel::warn, "event: session cache full; session not kept",
      {{"count", std::to_string(count)}, {"cap", std::to_string(caps::sessions)}});
}

}  // namespace

void note_session_created(ServerMessage& message, const MessageRoute& route) {
  const auto& created = *message.get_if<S::SessionCreated>();
  const std::string id = json::to_string(created.session.id);
  log(route.env, LogLevel::info, "event: session created",
      {{"session_id", id}, {"name", created.session.name.value_or("")}});
  if (!route.env.sessions->add(created.session, caps::sessions)) session_not_kept(route.env, 1);
}

void note_session_list(ServerMessage& message, const MessageRoute& route) {
  const auto& list = *message.get_if<S::SessionList>();
  log(route.env, LogLevel::info, "event: session list received",
      {{"count", std::to_string(list.sessions.size())}});
  if (auto not_kept = route.env.sessions->replace(list.sessions, caps::sessions)) {
    session_not_kept(route.env, not_kept);
  }
}

void note_session_updated(ServerMessage& message, const MessageRoute& route) {
  const auto& updated = *message.get_if<S::SessionUpdated>();
  route.env.sessions->change(updated.session.id,
                             [&](proto::SessionInfo& cached) { cached = updated.session; });
}

void note_session_tags_updated(ServerMessage& message, const MessageRoute& route) {
  const auto& tagged = *message.get_if<S::SessionTagsUpdated>();
  route.env.sessions->change(tagged.session_id,
                             [&](proto::SessionInfo& s) { s.tags = tagged.tags; });
}

void note_session_claimed(ServerMessage& message, const MessageRoute& route) {
  const auto& claimed = *message.get_if<S::SessionClaimed>();
  route.env.sessions->change(claimed.session_id, [&](proto::SessionInfo& s) {
    s.claimed_by = claimed.claimed_by;
    s.claim_id = claimed.claim_id;
    s.claim_holder = claimed.claim_holder;
  });
}

void note_session_killed(ServerMessage& message, const MessageRoute& route) {
  session_killed(message.get_if<S::SessionKilled>()->session_id, route.env);
}

void note_session_unknown(ServerMessage& message, const MessageRoute& route) {
  session_killed(message.get_if<S::SessionUnknown>()->session_id, route.env);
}

void note_attached(ServerMessage& message, const MessageRoute& route) {
  const json::Uuid& session = message.get_if<S::Attached>()->session_id;
  if (route.env.sessions->attach(session, caps::attached)) return;
  // Of one kind, as the cache's refusals are: a flood is a few lines a window and their count.
  log(route.env, LogLevel::warn, "event: attached sessions full; attachment not kept",
      {{"session_id", json::to_string(session)}, {"cap", std::to_string(caps::attached)}});
}

void note_detached(ServerMessage& message, const MessageRoute& route) {
  route.env.sessions->detach(message.get_if<S::Detached>()->session_id);
}

void note_session_lost(ServerMessage& message, const MessageRoute& route) {
  const auto& lost = *message.get_if<S::SessionLost>();
  log(route.env, LogLevel::warn, "event: session lost on its owner",
      {{"session_id", json::to_string(lost.session_id)},
       {"node_id", lost.node_id ? json::to_string(*lost.node_id) : std::string("none")}});
}

// Used by the agent arms: a session an agent's terminal opened, kept once.
void cache_session_if_absent(const EventLoopEnv& env, SessionCache& sessions,
                             const proto::SessionInfo& session) {
  if (!sessions.add_if_absent(session, caps::sessions)) session_not_kept(env, 1);
}

}  // namespace korvel::app::conn
