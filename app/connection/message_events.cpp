// What every arm of the message handler shares: a message's fields as an event's payload, the
// event's name, and the emit.

#include "app/api/event_sink.h"
#include "app/connection/message_arms.h"

namespace korvel::app::conn {

json::Object message_fields(const ServerMessage& message, std::span<const std::string_view> nulls) {
  json::Object fields;
  ServerMessage::Payloads::value_writer(message.index())(fields, message.payload());
  for (std::string_view key : nulls) {
    if (fields.find(key) == nullptr) fields.insert(std::string(key), json::Value());
  }
  return fields;
}

bool emit_field_event(const ServerMessage& message, const EventLoopEnv& env,
                      std::span<const FieldEvent> rows) {
  const std::string_view tag = server_message_tag_name(message);
  for (const FieldEvent& row : rows) {
    if (row.tag != tag) continue;
    emit_event(env, event_name_of(tag), json::Value(message_fields(message, row.nulls)));
    return true;
  }
  return false;
}

std::string event_name_of(std::string_view tag) {
  std::string name = "korvel:";
  name.reserve(name.size() + tag.size());
  for (char c : tag) name += c == '_' ? '-' : c;
  return name;
}

void emit_event(const EventLoopEnv& env, std::string_view event, const json::Value& payload) {
  if (env.shell) env.shell->emit(event, "*", json::to_compact(payload));
}

}  // namespace korvel::app::conn
