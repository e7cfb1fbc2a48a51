// What every route of the message handler shares: a message's fields as an event's payload,
// shaped as its declaration says, the emit, and the messages dropped on purpose.

#include "app/api/event_sink.h"
#include "app/connection/message_arms.h"
#include "app/connection/message_route.h"
#include "app/log/peer_log.h"

namespace korvel::app::conn {

namespace {

// Turns a node message into one event for the sink, addressed to "*". Wire-shaped rows send the
// whole message's JSON as it is; for the other shapes the fields are gathered into an object,
// reshaped by the row's form, then written compactly. Messages dropped on purpose or unknown leave
// at most a debug line.
constexpr std::string_view kTarget = "korvel_app_lib::ws::event_loop";

void log(const EventLoopEnv& env, std::string_view message) {
  env.log.log(LogLevel::debug, kTarget, message);
}

bool dropped(const EventForm& form, std::string_view key) {
  for (std::string_view drop : form.drop) {
    if (drop == key) return true;
  }
  return false;
}

// `form.drop` and the renaming of "data" apply only to a row without a source; fills, sets and the
// profile apply to both kinds.
json::Object payload_of(const ServerMessage& message, const MessageRoute& route,
                        const EventForm& form) {
  json::Object fields = message_fields(message);
  json::Object out;
  if (!form.source.empty()) {
    const json::Value* inner = fields.find(form.source);
    // A source that is absent or not an object leaves `out` empty, and the event still goes out
    // with the keys added below.
    if (inner && inner->kind() == json::Kind::Object) out = inner->as_object();
    if (!form.beside.empty()) {
      const json::Value* beside = fields.find(form.beside);
      out.insert(std::string(form.beside), beside ? *beside : json::Value());
    }
  } else {
    for (const json::Member& member : fields.members()) {
      if (dropped(form, member.key)) continue;
      // Only the key changes: {"data": "aGk="} becomes {"data_base64": "aGk="}, with no encoding
      // done here.
      const bool bytes = form.shape == PayloadShape::binary && member.key == "data";
      out.insert(bytes ? std::string("data_base64") : member.key, member.value);
    }
  }
  for (const KeyValue& fill : form.fills) {
    // Presence decides, not the value: a key that came as null keeps its null and is not filled.
    if (!out.find(fill.key)) out.insert(std::string(fill.key), filler_value(fill));
  }
  for (const KeyValue& set : form.sets) out.insert(std::string(set.key), filler_value(set));
  if (form.profile) {
    out.insert("profile", route.profile_name ? json::Value(*route.profile_name) : json::Value());
  }
  return out;
}

}  // namespace

json::Value filler_value(const KeyValue& fill) {
  switch (fill.value) {
    case Filler::no:
      return json::Value(false);
    case Filler::yes:
      return json::Value(true);
    case Filler::empty_list:
      return json::Value(json::Array{});
    case Filler::text:
      return json::Value(std::string(fill.text));
    case Filler::null:
      break;
  }
  return json::Value();
}

json::Object message_fields(const ServerMessage& message, std::span<const std::string_view> nulls) {
  json::Object fields;
  // The writer is chosen by the message's index, so index and payload must come from the same
  // message.
  ServerMessage::Payloads::value_writer(message.index())(fields, message.payload());
  for (std::string_view key : nulls) {
    if (fields.find(key) == nullptr) fields.insert(std::string(key), json::Value());
  }
  return fields;
}

void emit_event(const EventLoopEnv& env, std::string_view event, const json::Value& payload) {
  if (env.events) env.events->emit(event, "*", json::to_compact(payload));
}

void emit_message_event(const ServerMessage& message, const MessageRoute& route,
                        const EventForm& form) {
  if (form.shape == PayloadShape::wire) {
    // Tested before the call so that no JSON is written when there is no sink.
    if (route.env.events)
      route.env.events->emit(form.event, "*", write_server_message_json(message));
    return;
  }
  emit_event(route.env, form.event, json::Value(payload_of(message, route, form)));
}

// `Ignored::quietly` leaves no trace at all.
void ignore_message(const MessageRoute& route, Ignored how) {
  if (how == Ignored::logged) log(route.env, "ignoring unrouted ServerMessage variant");
}

void route_unknown_message(const MessageRoute& route) {
  log(route.env, "ignoring unknown ServerMessage variant");
}

}  // namespace korvel::app::conn
