// The node messages the router hands to the code that owns them: the pairing secret's answer,
// the client artifacts the download streams, and the cluster's messages.

#include "app/api/event_sink.h"
#include "app/api/gen/node_events.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/update/stream_download.h"
#include "protocol/cluster.h"
#include "protocol/codec/entry.h"
#include "protocol/connection.h"

namespace korvel::app::conn {

// The command that set the secret took the whole answer from the pending replies; the front end
// hears its status.
void pairing_secret_set_body(ServerMessage& message, const MessageRoute& route) {
  const auto& set = *message.get_if<ServerMessage::PairingSecretSet>();
  json::Object payload;
  payload.insert("status", to_json_value(set.status));
  emit_event(route.env, node_events::pairing_secret_set, json::Value(std::move(payload)));
}

void client_artifact_body(ServerMessage& message, const MessageRoute& route) {
  handle_client_artifact_message(message, route.generation, *route.env.artifact_stream,
                                 route.env.events, route.env.log);
}

void cluster_message_body(ServerMessage& message, const MessageRoute& route) {
  handle_cluster_message(message, route.env, route.generation, route.profile_name);
}

}  // namespace korvel::app::conn
