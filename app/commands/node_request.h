#pragma once

// What the commands that hand one request to the node share: the send and its answer, and the
// identifiers the front end passes as text. A UUID fault is the parser's description without its
// "UUID parsing failed: " lead, so that each command can put its own label first.

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/call.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "util/result.h"

namespace korvel::app {

// Queues the request on the current connection: null once queued, else the send's text.
Answer send_request(CommandContext& context, const proto::ClientMessage& message);

// The text as a UUID in any of its four forms; otherwise `label` followed by the fault.
Result<json::Uuid> parse_labelled_uuid(std::string_view text, std::string_view label);

// Absent or empty: no node. Otherwise a UUID as it stands, else "invalid node_id: " and the fault.
Result<std::optional<json::Uuid>> parse_optional_node_id(const std::optional<std::string>& text);

}  // namespace korvel::app
