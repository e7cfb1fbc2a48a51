// The node's messages about its cluster and its administration, its feature flags and settings,
// the client artifacts it offers, and its two kinds of error reply. Most become one event; the
// node's error text fails the replies waiting that it concerns.

#include <fmt/format.h>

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

json::Value profile_value(const std::optional<std::string>& profile_name) {
  return profile_name ? json::Value(*profile_name) : json::Value();
}

// An acknowledgement as the cluster-action event the front end reads them all by.
json::Value action_ack(std::string_view action, const ServerMessage& message, bool with_node) {
  json::Object payload = with_node ? message_fields(message, {"node_id"}) : message_fields(message);
  payload.insert("action", json::Value(action));
  return json::Value(std::move(payload));
}

// Messages that become the event named after them, their fields as its payload.
const std::vector<FieldEvent> kPlainEvents = {
    {"cluster_action_ack", {}},
    {"cluster_token_rotated", {}},
    {"node_claim", {"node_id"}},
    {"remote_update_settings", {}},
    {"cluster_preferences", {}},
    {"feature_flags", {}},
    {"members", {}},
    {"remote_update_available", {}},
    {"client_artifact_list", {}},
    {"terminal_opened", {}},
};

void server_error(const std::string& text, const EventLoopEnv& env) {
  log(env, LogLevel::warn, "event: server error", {{"message", text}});
  const ErrorTextClass kind = classify_error_text(text);
  std::vector<std::string> named;
  for (const json::Uuid& id : kind.uuids) named.push_back(json::to_string(id));
  env.state->pending_replies.node_error(text, named);
  if (!kind.not_cluster_mode_text) return;
  json::Object payload;
  payload.insert("message", json::Value(text));
  emit_event(env, "korvel:error", json::Value(std::move(payload)));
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
                            std::uint64_t generation,
                            const std::optional<std::string>& profile_name) {
  if (emit_field_event(message, env, kPlainEvents)) return true;
  AppState& state = *env.state;
  if (message.holds<S::ClusterStatus>()) {
    json::Object payload = message_fields(message);
    payload.insert("profile", profile_value(profile_name));
    emit_event(env, "korvel:cluster-status", json::Value(std::move(payload)));
  } else if (const auto* config = message.get_if<S::ClusterConfig>()) {
    if (config->cluster_token) state.update_cluster_token(generation, *config->cluster_token);
    json::Object payload =
        message_fields(message, {"default_pty_shell", "cluster_token", "default_session_user",
                                 "tunnel_endpoint_id", "tunnel_relay_url"});
    payload.insert("profile", profile_value(profile_name));
    emit_event(env, "korvel:cluster-config", json::Value(std::move(payload)));
  } else if (const auto* notice = message.get_if<S::ClientNotice>()) {
    emit_event(env, "korvel:client-notice", to_json_value(notice->notice));
  } else if (message.holds<S::DaemonUpdateAck>()) {
    emit_event(env, "korvel:daemon-update-ack", json::Value(message_fields(message, {"node_id"})));
    emit_event(env, "korvel:cluster-action-ack", action_ack("update_node_daemon", message, true));
  } else if (message.holds<S::DaemonRestartAck>()) {
    emit_event(env, "korvel:cluster-action-ack", action_ack("restart_node_daemon", message, true));
  } else if (message.holds<S::TlsSetupAck>()) {
    emit_event(env, "korvel:cluster-action-ack", action_ack("enable_tls", message, true));
  } else if (message.holds<S::TunnelSetupAck>()) {
    emit_event(env, "korvel:cluster-action-ack",
               action_ack("enable_tunnel_cluster", message, false));
  } else if (const auto* error = message.get_if<S::Error>()) {
    server_error(error->message, env);
  } else if (const auto* unsupported = message.get_if<S::UnsupportedRequest>()) {
    log(env, LogLevel::warn, "event: node does not understand request",
        {{"request_type", unsupported->request_type}, {"message", unsupported->message}});
    emit_event(env, "korvel:error", json::Value(message_fields(message)));
  } else {
    return false;
  }
  return true;
}

}  // namespace korvel::app::conn
