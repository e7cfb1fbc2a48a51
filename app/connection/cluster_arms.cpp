// The node's messages about its cluster that change more than the front end: the cluster token a
// configuration carries, the watch-token replies that wake their command, and its two kinds of
// error reply; an error fails the waiters it concerns.

#include <fmt/format.h>

#include "app/api/gen/node_events.h"
#include "app/connection/message_arms.h"
#include "app/log/app_log.h"
#include "app/state/app_state.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/json_io.h"
#include "protocol/node_admin.h"
#include "protocol/updates.h"

namespace korvel::app::conn {

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
using S = ServerMessage;

void log(const EventLoopEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  if (env.log) env.log->log(level, kTarget, message, fields);
}

void fail_slot(ReplySlot& slot, const std::string& text) {
  slot.complete(text);
}

void server_error(const std::string& text, const EventLoopEnv& env) {
  log(env, LogLevel::warn, "event: server error", {{"message", text}});
  const ErrorTextClass kind = classify_error_text(text);
  AppState& state = *env.state;
  if (kind.names_no_uuid) fail_slot(state.new_session_reply, text);
  for (ReplySlot* slot :
       {&state.project_created_reply, &state.project_updated_reply, &state.project_deleted_reply,
        &state.pairing_secret_reply, &state.watch_token_created_reply, &state.watch_tokens_reply}) {
    fail_slot(*slot, text);
  }
  if (kind.names_no_uuid) {
    for (const std::string& key : state.kill_waiters.keys()) state.kill_waiters.complete(key, text);
  } else {
    for (const json::Uuid& id : kind.uuids) state.kill_waiters.complete(json::to_string(id), text);
  }
  if (!kind.not_cluster_mode_text) return;
  json::Object payload;
  payload.insert("message", json::Value(text));
  emit_event(env, node_events::error, json::Value(std::move(payload)));
}

}  // namespace

ErrorTextClass classify_error_text(std::string_view text) {
  ErrorTextClass out;
  auto piece_ends = [](char c) {
    return !(std::isxdigit(static_cast<unsigned char>(c)) || c == '-');
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !piece_ends(text[i])) continue;
    if (i - start == 36) {
      const std::string_view piece = text.substr(start, 36);
      const bool hyphenated =
          piece[8] == '-' && piece[13] == '-' && piece[18] == '-' && piece[23] == '-';
      if (hyphenated) {
        if (auto id = json::parse_uuid(piece)) out.uuids.push_back(*id);
      }
    }
    start = i + 1;
  }
  out.names_no_uuid = out.uuids.empty();
  out.not_cluster_mode_text = text != "cluster mode not enabled" && text != "not in cluster mode";
  return out;
}

bool handle_cluster_message(const ServerMessage& message, const EventLoopEnv& env,
                            std::uint64_t generation, const std::optional<std::string>&) {
  AppState& state = *env.state;
  if (const auto* config = message.get_if<S::ClusterConfig>()) {
    if (config->cluster_token) state.update_cluster_token(generation, *config->cluster_token);
  } else if (const auto* created = message.get_if<S::WatchTokenCreated>()) {
    json::Object reply;
    reply.insert("token", to_json_value(created->token));
    reply.insert("secret", json::Value(created->secret));
    state.watch_token_created_reply.complete(json::Value(std::move(reply)));
  } else if (const auto* list = message.get_if<S::WatchTokenList>()) {
    state.watch_tokens_reply.complete(codec::to_json_value(list->tokens));
  } else if (const auto* error = message.get_if<S::Error>()) {
    server_error(error->message, env);
  } else if (const auto* unsupported = message.get_if<S::UnsupportedRequest>()) {
    log(env, LogLevel::warn, "event: node does not understand request",
        {{"request_type", unsupported->request_type}, {"message", unsupported->message}});
  } else {
    return false;
  }
  return true;
}

}  // namespace korvel::app::conn
