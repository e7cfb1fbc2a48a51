/*
 * Reads a node's answer strictly where it must and leniently elsewhere: without a usable version
 * there is no result, while a bad name or identity is merely left out, so callers must expect
 * either to be absent.
 */
#include "app/connection/identify_answer.h"

#include "identity/identity.h"

namespace korvel::app::discovery {

std::optional<IdentifyAnswer> parse_identify_answer(const json::Value& answer) {
  if (answer.kind() != json::Kind::Object) return std::nullopt;
  const json::Object& object = answer.as_object();
  const json::Value* version = object.find("version");
  if (!version || version->kind() != json::Kind::String || version->as_string().empty()) {
    return std::nullopt;
  }
  IdentifyAnswer out{version->as_string(), std::nullopt, std::nullopt};
  if (const json::Value* name = object.find("name");
      name && name->kind() == json::Kind::String && !name->as_string().empty()) {
    out.name = name->as_string();
  }
  // The parse serves only as a check; the text itself is kept.
  if (const json::Value* id = object.find("identity");
      id && id->kind() == json::Kind::String &&
      identity::parse_node_identity_hex(id->as_string())) {
    out.identity = id->as_string();
  }
  return out;
}

}  // namespace korvel::app::discovery
