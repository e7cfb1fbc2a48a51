#pragma once

// What the commands that talk to the current node share: handing one request to the connection,
// reading the ids they are given, and waiting for the one reply a waiter receives.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/call.h"
#include "app/state/one_shot.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "util/result.h"

namespace korvel::app {

// Queues the request on the current connection's normal lane: null, or the send's error text.
Answer send_request(const AppState& state, const proto::ClientMessage& message);
Status<> queue_request(const AppState& state, const proto::ClientMessage& message);

// The UUID reader's description of why a text is not a UUID ("invalid length: found 3").
Result<json::Uuid> read_uuid(std::string_view text);
// "invalid {what} id: {description}".
Result<json::Uuid> read_named_id(std::string_view what, std::string_view text);

// An optional node id: absent or empty is none, anything else must be a UUID as it stands;
// "invalid node_id: {description}".
Result<std::optional<json::Uuid>> read_optional_node_id(const std::optional<std::string>& text);

// A reply awaited through a waiter that `install` puts in its slot or table before the request
// is sent.
struct ReplyWait {
  std::function<void(WaiterSender)> install;
  std::function<void()> withdraw;  // takes the waiter out again (after a failed send, a time-out)
  std::chrono::steady_clock::duration limit;
  std::string timed_out_text;
  std::string closed_text;
  bool withdraw_on_time_out = true;
  bool withdraw_on_close = false;
};
Result<json::Value, std::string> send_and_wait(const AppState& state,
                                               const proto::ClientMessage& message,
                                               const ReplyWait& wait);

// The JSON text of an answer value (the shell's plugins answer with it too).
Answer json_answer(const json::Value& value);

}  // namespace korvel::app
