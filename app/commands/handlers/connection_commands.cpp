// The foreground connection's commands: connect, pair, disconnect, and the checks of whether a
// node or the current connection answers. Each body reads its arguments and hands them to the
// connection layer, which does the work on the network thread.

#include "app/commands/gen/connection_commands.h"
#include "app/commands/dispatcher.h"
#include "app/connection/connect_operation.h"
#include "app/state/app_log.h"
#include "app/state/app_state.h"
#include "protocol/json_io.h"

namespace korvel::app {
namespace {

conn::ConnectContext connection_context(CommandContext& context) {
  return conn::ConnectContext{context.state, context.shell, context.log};
}

std::vector<proto::IrohNodeArg> tunnels_of(std::optional<std::vector<proto::IrohNodeArg>>& list) {
  return list ? std::move(*list) : std::vector<proto::IrohNodeArg>{};
}

Answer connect(CommandContext& context, const Call& call) {
  auto args = desktop::read_connect_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  conn::ConnectRequest request{
      std::move(args->addresses),   std::move(args->token), std::move(args->profile_name),
      tunnels_of(args->iroh_nodes), std::nullopt,           std::nullopt};
  if (args->preferred_address_count)
    request.preferred_address_count = args->preferred_address_count->value;
  if (args->preferred_iroh_count) request.preferred_iroh_count = args->preferred_iroh_count->value;
  auto result = conn::connect_node(connection_context(context), std::move(request));
  if (!result) return Answer::error(result.error().message);
  return Answer::json_text(codec::to_json_text(*result));
}

Answer pair_node(CommandContext& context, const Call& call) {
  auto args = desktop::read_pair_node_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  conn::ConnectRequest request{
      std::move(args->addresses),   {},           std::move(args->profile_name),
      tunnels_of(args->iroh_nodes), std::nullopt, std::nullopt};
  auto result = conn::pair_node(connection_context(context), std::move(request),
                                std::move(args->code), std::move(args->expected_identity));
  if (!result) return Answer::error(result.error().message);
  return Answer::json_text(codec::to_json_text(*result));
}

Answer disconnect(CommandContext& context, const Call&) {
  conn::disconnect_command(connection_context(context));
  return Answer::null();
}

Answer is_connected(CommandContext& context, const Call&) {
  return Answer::json_text(context.state.has_connection() ? "true" : "false");
}

Answer probe_node_routes(CommandContext& context, const Call& call) {
  auto args = desktop::read_probe_node_routes_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  conn::ConnectRequest request{
      std::move(args->addresses),   std::move(args->token), std::move(args->profile_name),
      tunnels_of(args->iroh_nodes), std::nullopt,           std::nullopt};
  const bool reachable = conn::probe_node_routes(connection_context(context), std::move(request));
  return Answer::json_text(reachable ? "true" : "false");
}

Answer probe_connection(CommandContext& context, const Call& call) {
  auto args = desktop::read_probe_connection_args(call.payload);
  if (!args) return Answer::error(args.error().message);
  auto answered = conn::probe_connection(connection_context(context), args->timeout_ms);
  if (!answered) return Answer::error(answered.error().message);
  return Answer::json_text(*answered ? "true" : "false");
}

constexpr HandlerEntry kHandlers[] = {
    {"connect", connect},
    {"pair_node", pair_node},
    {"disconnect", disconnect},
    {"is_connected", is_connected},
    {"probe_node_routes", probe_node_routes},
    {"probe_connection", probe_connection},
};

}  // namespace

std::span<const HandlerEntry> connection_command_handlers() {
  return kHandlers;
}

}  // namespace korvel::app
