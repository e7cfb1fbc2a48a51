/*
 * Turns the text of one invocation into fields, and those into a call's payload. The whole text is
 * parsed first; only when that fails is it split into raw members, to rescue the id and, if the
 * sole fault is depth inside "args", the arguments that can be read. take_call_payload() then runs
 * on the result and moves the unreadable list out of it, so it is meant to be called once for each
 * message.
 */
#include "app/shell/invoke_message.h"

#include <utility>

#include "core/text/base64.h"
#include "protocol/json/raw_members.h"
#include "protocol/json/read_error.h"

namespace korvel::app {

namespace {

bool too_deep(const json::ReadError& error) {
  return error.kind.is(json::ReadFailure::too_deep);
}

// Takes the first "id" that is an unsigned whole number; one of another kind is passed over, and a
// later duplicate may still serve.
std::optional<std::uint64_t> id_among(const std::vector<json::RawMember>& members) {
  for (const json::RawMember& member : members) {
    if (member.key != "id") continue;
    auto id = json::parse_value(member.value);
    if (id && id->kind() == json::Kind::U64) return id->as_u64();
  }
  return std::nullopt;
}

// The argument object member by member: those too deep to read are set aside.
Result<json::Object, std::string> read_arguments(
    std::string_view text, std::vector<desktop::UnreadableMember>& unreadable) {
  const json::RawMembers split = json::raw_object_members(text);
  if (!split.complete) return std::string("the arguments could not be split into members");
  json::Object args;
  for (const json::RawMember& member : split.members) {
    auto value = json::parse_value(member.value);
    if (value) {
      // One argument too deep costs only itself: its name and error are noted and the loop goes
      // on. Another kind of fault fails the whole object.
      args.insert(member.key, std::move(*value));
    } else if (too_deep(value.error())) {
      unreadable.push_back({member.key, value.error().to_string()});
    } else {
      return value.error().to_string();
    }
  }
  return args;
}

}  // namespace

Result<InvokeMessage, UnreadableInvoke> read_invoke_message(std::string_view text) {
  auto whole = json::parse_value(text);
  if (whole && whole->kind() == json::Kind::Object) {
    return InvokeMessage{std::move(whole->as_object()), {}};
  }
  const json::RawMembers split = json::raw_object_members(text);
  const std::optional<std::uint64_t> id = id_among(split.members);
  if (whole) return UnreadableInvoke{id, "the line is not a JSON object"};
  const std::string error = whole.error().to_string();
  // Going member by member helps only against depth, and only if the split reached the end;
  // otherwise members after the fault would be lost unnoticed.
  if (!too_deep(whole.error()) || !split.complete) return UnreadableInvoke{id, error};
  InvokeMessage message;
  for (const json::RawMember& member : split.members) {
    auto value = json::parse_value(member.value);
    if (value) {
      message.fields.insert(member.key, std::move(*value));
      continue;
    }
    if (member.key != "args" || !too_deep(value.error())) return UnreadableInvoke{id, error};
    auto args = read_arguments(member.value, message.unreadable_args);
    // Reports the error of the whole text, as a member parsed alone knows only places within
    // itself.
    if (!args) return UnreadableInvoke{id, error};
    message.fields.insert(member.key, json::Value(std::move(*args)));
  }
  return message;
}

bool take_call_payload(InvokeMessage& message, Call& call) {
  const json::Object& fields = message.fields;
  if (const json::Value* headers = fields.find("headers")) call.headers = *headers;
  const json::Value* body = fields.find("body_base64");
  // A "body_base64" that is not a string is passed over and "args" is used instead. When the
  // decoding fails, the headers are already set but the payload is untouched.
  if (body && body->kind() == json::Kind::String) {
    auto bytes = base64_decode(body->as_string());
    if (!bytes) return false;
    call.payload = std::move(*bytes);
  } else if (const json::Value* args = fields.find("args")) {
    call.payload = *args;
    call.payload.unreadable = std::move(message.unreadable_args);
  } else {
    call.payload = json::Value(json::Object{});
  }
  return true;
}

}  // namespace korvel::app
