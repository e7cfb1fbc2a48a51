// The node's messages about its cluster that change more than the front end: the cluster token a
// configuration carries, and its two kinds of error reply; the node's error text fails the replies
// waiting that it concerns.

#include <fmt/format.h>

#include "app/api/gen/node_events.h"
#include "app/connection/message_arms.h"
#include "app/log/peer_log.h"
#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"
#include "node/refusal_text.h"
#include "protocol/cluster.h"
#include "protocol/codec/json_io.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/node_admin.h"
#include "protocol/node_error_words.h"
#include "protocol/updates.h"

namespace korvel::app::conn {

namespace {

constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";
using S = ServerMessage;

void log(const EventLoopEnv& env, LogLevel level, std::string_view message,
         std::initializer_list<LogField> fields = {}) {
  env.log.log(level, kTarget, message, fields);
}

// The ids the error names are read from its whole text; only the text shown and logged is cut.
void server_error(std::string_view message, const EventLoopEnv& env) {
  const std::string text = node::refusal_text(message);
  log(env, LogLevel::warn, "event: server error", {{"message", text}});
  const ErrorTextClass kind = classify_error_text(message);
  std::vector<std::string> named;
  named.reserve(kind.uuids.size());
  for (const json::Uuid& id : kind.uuids) named.push_back(json::to_string(id));
  env.pending_replies->node_error(text, named, message, protocol::refusal_kind(message));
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
  out.not_cluster_mode_text = !protocol::says_not_in_cluster_mode(text);
  return out;
}

bool handle_cluster_message(const ServerMessage& message, const EventLoopEnv& env,
                            std::uint64_t generation, const std::optional<std::string>&) {
  if (const auto* config = message.get_if<S::ClusterConfig>()) {
    if (config->cluster_token) {
      env.connection->update_cluster_token(generation, *config->cluster_token);
    }
  } else if (const auto* error = message.get_if<S::Error>()) {
    server_error(error->message, env);
  } else if (const auto* unsupported = message.get_if<S::UnsupportedRequest>()) {
    const std::string text = node::refusal_text(unsupported->message);
    log(env, LogLevel::warn, "event: node does not understand request",
        {{"request_type", node::refusal_text(unsupported->request_type)}, {"message", text}});
    env.pending_replies->request_refused(unsupported->request_type, text);
  } else {
    return false;
  }
  return true;
}

}  // namespace korvel::app::conn
