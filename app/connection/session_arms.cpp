// The node's messages about sessions and their terminals, read marks, the change history and
// scheduled sends: each becomes one front-end event, and the ones that change what this
// connection knows of its sessions update the cache first and wake the command that waits.

#include <shared_mutex>

#include "app/api/event_sink.h"
#include "app/connection/message_arms.h"
#include "app/log/app_log.h"
#include "app/state/app_state.h"
#include "protocol/json_io.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::app::conn {

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
using S = ServerMessage;

void log(const EventLoopEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields) {
  if (env.log) env.log->log(level, kTarget, message, fields);
}

std::string id_of(const json::Value& session) {
  if (session.kind() != json::Kind::Object) return {};
  const json::Value* id = session.as_object().find("id");
  return id && id->kind() == json::Kind::String ? id->as_string() : std::string();
}

// Changes the first cached session with that id through its record; no entry, no change.
template <class Change>
void change_cached(AppState& state, const std::string& id, Change change) {
  std::unique_lock lock(state.session_list_lock);
  for (json::Value& cached : state.session_list) {
    if (id_of(cached) != id) continue;
    auto record = codec::read_from_json_value<proto::SessionInfo>(cached);
    if (!record) return;
    change(*record);
    cached = to_json_value(*record);
    return;
  }
}

void session_killed(AppState& state, const json::Uuid& session, const EventLoopEnv& env) {
  const std::string id = json::to_string(session);
  log(env, LogLevel::info, "event: session killed", {{"session_id", id}});
  {
    std::unique_lock lock(state.session_list_lock);
    std::erase_if(state.session_list, [&](const json::Value& v) { return id_of(v) == id; });
  }
  std::unique_lock lock(state.attached_sessions_lock);
  state.attached_sessions.erase(id);
}

// Bookkeeping before the event; none for the messages that only become events.
bool keep_books(const ServerMessage& message, const EventLoopEnv& env) {
  AppState& state = *env.state;
  if (const auto* created = message.get_if<S::SessionCreated>()) {
    const std::string id = json::to_string(created->session.id);
    log(env, LogLevel::info, "event: session created",
        {{"session_id", id}, {"name", created->session.name.value_or("")}});
    std::unique_lock lock(state.session_list_lock);
    state.session_list.push_back(to_json_value(created->session));
  } else if (const auto* list = message.get_if<S::SessionList>()) {
    log(env, LogLevel::info, "event: session list received",
        {{"count", std::to_string(list->sessions.size())}});
    std::vector<json::Value> sessions;
    sessions.reserve(list->sessions.size());
    for (const proto::SessionInfo& session : list->sessions)
      sessions.push_back(to_json_value(session));
    std::unique_lock lock(state.session_list_lock);
    state.session_list = std::move(sessions);
  } else if (const auto* updated = message.get_if<S::SessionUpdated>()) {
    const std::string id = json::to_string(updated->session.id);
    std::unique_lock lock(state.session_list_lock);
    for (json::Value& cached : state.session_list) {
      if (id_of(cached) == id) {
        cached = to_json_value(updated->session);
        break;
      }
    }
  } else if (const auto* tagged = message.get_if<S::SessionTagsUpdated>()) {
    change_cached(state, json::to_string(tagged->session_id),
                  [&](proto::SessionInfo& s) { s.tags = tagged->tags; });
  } else if (const auto* claimed = message.get_if<S::SessionClaimed>()) {
    change_cached(state, json::to_string(claimed->session_id), [&](proto::SessionInfo& s) {
      s.claimed_by = claimed->claimed_by;
      s.claim_id = claimed->claim_id;
      s.claim_holder = claimed->claim_holder;
    });
  } else if (const auto* killed = message.get_if<S::SessionKilled>()) {
    session_killed(state, killed->session_id, env);
  } else if (const auto* unknown = message.get_if<S::SessionUnknown>()) {
    session_killed(state, unknown->session_id, env);
  } else if (const auto* attached = message.get_if<S::Attached>()) {
    std::unique_lock lock(state.attached_sessions_lock);
    state.attached_sessions.insert(json::to_string(attached->session_id));
  } else if (const auto* detached = message.get_if<S::Detached>()) {
    std::unique_lock lock(state.attached_sessions_lock);
    state.attached_sessions.erase(json::to_string(detached->session_id));
  } else if (const auto* lost = message.get_if<S::SessionLost>()) {
    log(env, LogLevel::warn, "event: session lost on its owner",
        {{"session_id", json::to_string(lost->session_id)},
         {"node_id", lost->node_id ? json::to_string(*lost->node_id) : std::string("none")}});
  }
  return true;
}

struct SessionEvent {
  std::string_view tag;
  std::string_view event;  // empty: named after the tag
  std::vector<std::string_view> nulls;
};

// Every message of the family, the event it becomes and the optional keys it always carries.
const std::vector<SessionEvent> kSessionEvents = {
    {"session_created", {}, {}},
    {"session_list", {}, {}},
    {"session_updated", {}, {}},
    {"session_tags_updated", {}, {}},
    {"session_claimed", {}, {"claimed_by", "claim_id", "claim_holder"}},
    {"session_killed", {}, {}},
    {"session_unknown", "korvel:session-killed", {}},
    {"attached", {}, {}},
    {"detached", {}, {}},
    {"session_lost", {}, {"node_id"}},
    {"session_completed", {}, {"exit_code"}},
    {"pty_resize_boundary", {}, {"request_id"}},
    {"pty_resize_result", {}, {"message"}},
    {"claim_result", {}, {"error"}},
    {"resync_required", {}, {}},
    {"layout_slot_set", {}, {"error"}},
    {"read_mark_list", "korvel:read-marks", {}},
    {"read_marks_changed", "korvel:read-marks", {}},
    {"change_history", {}, {}},
    {"change_entry_detail", {}, {}},
    {"change_restored", {}, {}},
    {"scheduled_sends", {}, {}},
};

}  // namespace

bool handle_session_message(const ServerMessage& message, const EventLoopEnv& env) {
  const std::string_view tag = server_message_tag_name(message);
  for (const SessionEvent& row : kSessionEvents) {
    if (row.tag != tag) continue;
    keep_books(message, env);
    json::Object payload = message_fields(message, row.nulls);
    if (tag == "read_mark_list" || tag == "read_marks_changed") {
      payload.insert("replace", json::Value(tag == "read_mark_list"));
    }
    emit_event(env, row.event.empty() ? event_name_of(tag) : std::string(row.event),
               json::Value(std::move(payload)));
    return true;
  }
  return false;
}

// Used by the agent arms: a session an agent's terminal opened, kept once.
void cache_session_if_absent(AppState& state, const proto::SessionInfo& session) {
  const std::string id = json::to_string(session.id);
  std::unique_lock lock(state.session_list_lock);
  for (const json::Value& cached : state.session_list) {
    if (id_of(cached) == id) return;
  }
  state.session_list.push_back(to_json_value(session));
}

}  // namespace korvel::app::conn
