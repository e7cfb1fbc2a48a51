#pragma once

// What the stand-in node sends for one request or one input frame, worked out before anything is
// sent: node messages and binary frames, in order, each to the connection that asked or to every
// connection attached to a session.

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/connection.h"
#include "protocol/frames.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::testnode {

enum class Audience {
  requester,
  // Every connection attached to the delivery's session.
  watchers,
  // Both; a requester that watches too gets it once.
  watchers_and_requester,
};

struct Delivery {
  Audience audience = Audience::requester;
  // Whose watchers; unused for the requester alone.
  json::Uuid session{};
  std::variant<proto::ServerMessage, frames::Bytes> message;
};

struct Answer {
  std::vector<Delivery> deliveries;
  // A session that no longer exists: no connection stays attached to it.
  std::optional<json::Uuid> ended;
};

inline Answer reply_message(proto::ServerMessage message) {
  Answer answer;
  answer.deliveries.push_back(Delivery{Audience::requester, {}, std::move(message)});
  return answer;
}

inline Answer reply_error(std::string text) {
  return reply_message(proto::ServerMessage{proto::ServerMessage::Error{std::move(text)}});
}

}  // namespace korvel::testnode
