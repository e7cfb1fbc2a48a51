// The node's answers about a machine and a session that wake the command that asked (found by
// its slot or by the request id it sent). A reply nobody waits for is dropped.

#include "app/connection/message_arms.h"
#include "app/state/app_state.h"
#include "protocol/json_io.h"
#include "protocol/node_admin.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::app::conn {

using S = ServerMessage;

bool handle_reply_message(const ServerMessage& message, const EventLoopEnv& env) {
  AppState& state = *env.state;
  if (const auto* addresses = message.get_if<S::LocalAddresses>()) {
    state.local_addresses_reply.complete(codec::to_json_value(addresses->addresses));
  } else if (const auto* staged = message.get_if<S::UploadChunkStaged>()) {
    state.upload_waiters.complete(staged->request_id, json::Value(std::string()));
  } else if (const auto* refused = message.get_if<S::UploadChunkError>()) {
    state.upload_waiters.complete(refused->request_id, refused->message);
  } else if (const auto* saved = message.get_if<S::SessionFileSaved>()) {
    state.upload_waiters.complete(saved->request_id, json::Value(saved->path));
  } else if (const auto* failed = message.get_if<S::SessionFileError>()) {
    state.upload_waiters.complete(failed->request_id, failed->message);
  } else if (const auto* activity = message.get_if<S::SessionActivity>()) {
    state.activity_waiters.complete(activity->request_id,
                                    codec::to_json_value(activity->processes));
  } else if (const auto* no_activity = message.get_if<S::SessionActivityError>()) {
    state.activity_waiters.complete(no_activity->request_id, no_activity->message);
  } else {
    return false;
  }
  return true;
}

}  // namespace korvel::app::conn
