// The factory's share replies: the command that creates a share waits for them under the
// request id it sent.

#include "app/api/gen/node_events.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/state/app_state.h"
#include "protocol/factory.h"
#include "protocol/factory_share_records.h"

namespace korvel::app::conn {

// The share and its link go to the creation waiting for them; never an event, waited for or not.
void factory_share_created_body(ServerMessage& message, const MessageRoute& route) {
  if (!route.env.state) return;
  const auto& created = *message.get_if<ServerMessage::FactoryShareCreated>();
  json::Object reply;
  reply.insert("share", proto::to_json_value(created.share));
  reply.insert("link", json::Value(created.link));
  route.env.state->share_waiters.complete(created.request_id, json::Value(std::move(reply)));
}

// A share creation waiting under the result's request id takes the node's text whatever its ok
// flag says; any other result is the front end's event.
void factory_action_result_body(ServerMessage& message, const MessageRoute& route) {
  const auto& result = *message.get_if<ServerMessage::FactoryActionResult>();
  if (route.env.state &&
      route.env.state->share_waiters.complete(result.request_id, result.message)) {
    return;
  }
  emit_event(route.env, node_events::factory_action_result, json::Value(message_fields(message)));
}

}  // namespace korvel::app::conn
