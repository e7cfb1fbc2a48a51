#include "client/mcp/server/request_id.h"

#include "client/mcp/server/jsonrpc.h"
#include "protocol/json/raw_members.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

std::string leading_id_text(std::string_view head) {
  for (const json::RawMember& member : json::raw_object_members(head).members) {
    if (member.key != "id") continue;
    // A value that reaches the end of what was read may be cut short there ("12" of "123").
    if (member.value.data() + member.value.size() == head.data() + head.size()) return "null";
    auto id = json::parse_value(member.value);
    if (!id) return "null";
    switch (id->kind()) {
      case json::Kind::Null:
      case json::Kind::String:
      case json::Kind::U64:
      case json::Kind::I64:
      case json::Kind::F64:
        // The number's very digits, as a whole line's answer keeps them.
        return id_text(*id, "{\"id\":" + std::string(member.value) + "}");
      default:
        // JSON-RPC ids are strings, numbers or null.
        return "null";
    }
  }
  return "null";
}

}  // namespace korvel::mcp
