// The factory's action results that no share creation waits for become the front end's event.

#include "app/api/gen/node_events.h"
#include "app/connection/gen/node_message_routes.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "protocol/factory.h"
#include "protocol/factory_share_records.h"

namespace korvel::app::conn {

// A result no share creation took (the pending replies come first) is the front end's event.
void factory_action_result_body(ServerMessage& message, const MessageRoute& route) {
  emit_event(route.env, node_events::factory_action_result, json::Value(message_fields(message)));
}

}  // namespace korvel::app::conn
