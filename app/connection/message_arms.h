#pragma once

// The message handler's arms by family. Each answers true when the message is one of its family
// (and has had its effect: bookkeeping, waiters woken, events emitted), false for any other.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/event_loop.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace korvel::app {
class AppState;
class PendingReplies;
}

namespace korvel::app::conn {

// Sessions and their terminals, read marks, change history and scheduled sends.
bool handle_session_message(const ServerMessage& message, const EventLoopEnv& env);
// The cluster, node administration, feature flags, client artifacts and the node's errors.
bool handle_cluster_message(const ServerMessage& message, const EventLoopEnv& env,
                            std::uint64_t generation,
                            const std::optional<std::string>& profile_name);
// Node information and history.
bool handle_reply_message(const ServerMessage& message, const EventLoopEnv& env);
// Hands a reply to the command waiting for it (by the request id it carries or by its tag) and
// says whether the message ends there: file windows, archives, git history, uploads, a
// session's activity, addresses, watch tokens and shares emit no event, waited for or not (a
// factory action's result only when a share creation took it). A created or killed session, a
// project's change, a pairing code set and any other reply a command waits for by its tag wake
// their command and still go on to their events.
bool complete_pending_reply(ServerMessage& message, PendingReplies& pending);
// The node's requests for the application's log, the front end's diagnostics and its
// performance recorder.
bool handle_diagnostics_request(const ServerMessage& message, const EventLoopEnv& env);

// The factory, plugins, time tracking, usage, notes and vaults, SSH, teams and the forges; the
// share replies a share creation waits for.
bool handle_work_tracking_message(const ServerMessage& message, const EventLoopEnv& env);

// What an error text names: the session ids in it (36-character pieces of hex digits and "-"
// that read as UUIDs), and whether it is other than the two texts of a node outside a cluster.
struct ErrorTextClass {
  std::vector<json::Uuid> uuids;
  bool names_no_uuid = true;
  bool not_cluster_mode_text = true;
};
ErrorTextClass classify_error_text(std::string_view text);

// Adds a session an agent's terminal opened to the cache unless it is there already.
void cache_session_if_absent(AppState& state, const proto::SessionInfo& session);

// A message's fields as an object without its tag; the keys named in `nulls` are present as null
// where the message left them out.
json::Object message_fields(const ServerMessage& message,
                            std::span<const std::string_view> nulls = {});
inline json::Object message_fields(const ServerMessage& message,
                                   std::initializer_list<std::string_view> nulls) {
  return message_fields(message, std::span<const std::string_view>(nulls.begin(), nulls.size()));
}
// A message that becomes the event named after its tag, its fields as the payload.
struct FieldEvent {
  std::string_view tag;
  std::vector<std::string_view> nulls;
};
// Emits the event of the row naming the message's tag; false when no row does.
bool emit_field_event(const ServerMessage& message, const EventLoopEnv& env,
                      std::span<const FieldEvent> rows);

// "korvel:" and the tag with "_" as "-".
std::string event_name_of(std::string_view tag);
void emit_event(const EventLoopEnv& env, std::string_view event, const json::Value& payload);

}  // namespace korvel::app::conn
