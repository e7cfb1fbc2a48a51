#pragma once

// What the generated router of node messages works with: the message's connection, the form of
// an event row (how the message's fields become the payload), and the effects it calls for
// each kind of row.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "node/pending_replies.h"
#include "protocol/messages.h"

namespace korvel::app::conn {

using node::ReplyKey;

struct EventLoopEnv;

// The connection a node message came on.
struct MessageRoute {
  const EventLoopEnv& env;
  std::uint64_t generation = 0;
  const std::optional<std::string>& profile_name;
};

enum class PayloadShape : std::uint8_t {
  fields,  // one key per field of the message, keys sorted
  wire,    // the message in its wire form, "type" first
  binary,  // the fields, with the bytes under "data_base64" instead of "data"
};

enum class Filler : std::uint8_t { null, no, yes, empty_list, text };

struct KeyValue {
  std::string_view key;
  Filler value = Filler::null;
  std::string_view text = {};
};

// How a message becomes one event.
struct EventForm {
  std::string_view event;
  PayloadShape shape = PayloadShape::fields;
  // The payload is the object under this key, not the whole message ...
  std::string_view source = {};
  // ... and this key of the message beside its keys, null when the message has none.
  std::string_view beside = {};
  std::span<const std::string_view> drop = {};
  // Keys the wire left out, as the filler says.
  std::span<const KeyValue> fills = {};
  // Keys always set.
  std::span<const KeyValue> sets = {};
  // "profile": the name of the connection's profile, or null.
  bool profile = false;
};

// The value a fill or set key stands for.
json::Value filler_value(const KeyValue& fill);

void emit_message_event(const ServerMessage& message, const MessageRoute& route,
                        const EventForm& form);

enum class Ignored : std::uint8_t { logged, quietly };
void ignore_message(const MessageRoute& route, Ignored how);

// The answer of a request wakes the command waiting for it under `key`: a reply hands it the
// message (a copy, when the message goes on to its rows), a refusal fails it with its text. Each
// says whether a command waited; none waits on a connection without pending replies.
bool answer_waiter(const MessageRoute& route, const ReplyKey& key, ServerMessage message);
bool answer_waiter_with_copy(const MessageRoute& route, const ReplyKey& key,
                             const ServerMessage& message);
bool refuse_waiter(const MessageRoute& route, const ReplyKey& key, std::string text);
// As refuse_waiter(), only for a command that sent one of `request_types`: the message answers
// the others.
bool refuse_waiter_of(const MessageRoute& route, const ReplyKey& key,
                      std::initializer_list<std::string_view> request_types,
                      const std::string& text);

// A message whose tag this build does not know.
void route_unknown_message(const MessageRoute& route);

}  // namespace korvel::app::conn
