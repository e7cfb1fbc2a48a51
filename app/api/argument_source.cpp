#include "app/api/argument_source.h"

#include <variant>

namespace korvel::desktop {

ArgResult<const json::Value*> ArgumentSource::find(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
    return wrap(key, "command " + std::string(command_) + " expected a value for key " +
                         std::string(key) + " but the IPC call used a bytes payload");
  }
  for (const UnreadableMember& member : payload_.unreadable) {
    if (member.key == key) return wrap(key, member.error);
  }
  const json::Value& args = std::get<json::Value>(payload_);
  if (args.kind() != json::Kind::Object) return static_cast<const json::Value*>(nullptr);
  return args.as_object().find(key);
}

const json::Value* ArgumentSource::lenient_member(std::string_view key) const {
  const auto* args = std::get_if<json::Value>(&payload_);
  if (args == nullptr || args->kind() != json::Kind::Object) return nullptr;
  return args->as_object().find(key);
}

std::optional<std::size_t> ArgumentSource::items_sent(std::string_view key) const {
  const json::Value* member = lenient_member(key);
  if (member == nullptr) return std::nullopt;
  if (member->kind() == json::Kind::Array) return member->as_array().size();
  if (member->kind() == json::Kind::Object) return member->as_object().size();
  return std::nullopt;
}

std::string ArgumentSource::missing_key(std::string_view key) const {
  return missing_key_text(command_, key);
}

ArgumentError ArgumentSource::wrap(std::string_view key, const std::string& message) const {
  return argument_error(command_, key, message);
}

}  // namespace korvel::desktop
