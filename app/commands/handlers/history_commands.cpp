// The cluster's change history listed: the limit the front end asks for is bounded before the
// request goes to the node; the answers come as events.

#include <algorithm>

#include "app/commands/gen/history_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agents.h"

namespace korvel::app {
namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 500;
constexpr std::uint32_t kLargestHistoryLimit = 1000;

// An empty node id names no node.
std::optional<std::string> node_or_none(const std::optional<std::string>& node_id) {
  return node_id && !node_id->empty() ? node_id : std::nullopt;
}

}  // namespace

namespace handlers {

Answer run(const desktop::ListChangeHistoryArgs& args, CommandContext& context) {
  proto::ClientMessage::ListChangeHistory request;
  request.node_id = node_or_none(args.node_id);
  request.kind = args.kind;
  request.limit = std::min(args.limit.value_or(kDefaultHistoryLimit), kLargestHistoryLimit);
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace handlers
}  // namespace korvel::app
