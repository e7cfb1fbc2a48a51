/*
 * Holds the small JSON builders and the time limit that the team tools' bodies share, none of
 * which keeps state.
 */
#include "client/mcp/families/team_call.h"

#include <algorithm>

#include "node/ask.h"

namespace korvel::mcp::team_json {

std::chrono::milliseconds wait_bound(std::optional<std::uint64_t> requested_ms) {
  const auto base = node::reply_timeout();
  if (!requested_ms) return base;
  // Capping before the sum keeps a huge request from overflowing the signed milliseconds: 5,000
  // adds five seconds to the base, while the largest 64-bit value adds 86,400,000 ms.
  const std::uint64_t cap = 24ull * 3600 * 1000;  // a day, far above any wait a node allows
  return base + std::chrono::milliseconds(std::min(*requested_ms, cap));
}

json::Value obj(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  // Elements of an initializer list are const, so each value is copied here even if the caller
  // moved it into the list.
  for (const auto& [key, value] : members) out.insert(std::string(key), value);
  return json::Value(std::move(out));
}

json::Value uuid_value(const json::Uuid& id) {
  return json::Value(json::to_string(id));
}
json::Value uuid_list(const std::vector<json::Uuid>& ids) {
  json::Array out;
  for (const json::Uuid& id : ids) out.push_back(uuid_value(id));
  return json::Value(std::move(out));
}

}  // namespace korvel::mcp::team_json
