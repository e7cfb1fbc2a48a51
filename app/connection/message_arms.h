#pragma once

// What the bodies of the node-message routes share, and the entry points of the replies that
// wake a waiting command. Each entry point answers true when the message is one of its family
// (and has had its effect: bookkeeping, waiters woken), false for any other.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/connection/event_loop.h"
#include "app/state/file_chunk.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace korvel::app {
class AppState;
class PendingReplies;
class SessionCache;
}  // namespace korvel::app

namespace korvel::app::conn {

// The cluster token a configuration carries, the watch-token replies and the node's errors.
bool handle_cluster_message(const ServerMessage& message, const EventLoopEnv& env,
                            std::uint64_t generation,
                            const std::optional<std::string>& profile_name);
// Hands the reply of a file's chunk, whose bytes were decoded apart from the message (see
// file_chunk_reply.h), to the command waiting for it by its request id; false for any other
// message.
bool complete_decoded_file_chunk(ServerMessage& message, ChunkBytes bytes, PendingReplies& pending);

// What an error text names: the session ids in it (36-character pieces of hex digits and "-"
// that read as UUIDs), and whether it is other than the two texts of a node outside a cluster.
struct ErrorTextClass {
  std::vector<json::Uuid> uuids;
  bool names_no_uuid = true;
  bool not_cluster_mode_text = true;
};
ErrorTextClass classify_error_text(std::string_view text);

// Adds a session an agent's terminal opened to the cache unless it is there already.
void cache_session_if_absent(const EventLoopEnv& env, SessionCache& sessions,
                             const proto::SessionInfo& session);

// A message's fields as an object without its tag; the keys named in `nulls` are present as null
// where the message left them out.
json::Object message_fields(const ServerMessage& message,
                            std::span<const std::string_view> nulls = {});
inline json::Object message_fields(const ServerMessage& message,
                                   std::initializer_list<std::string_view> nulls) {
  return message_fields(message, std::span<const std::string_view>(nulls.begin(), nulls.size()));
}
void emit_event(const EventLoopEnv& env, std::string_view event, const json::Value& payload);

}  // namespace korvel::app::conn
