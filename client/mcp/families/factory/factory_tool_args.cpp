/*
 * Turns the arguments of the team tools into requests for the node, either from the typed structs
 * or from raw JSON, and works out who is calling. The JSON entry points read into the same structs
 * and then take the same path as the typed ones, so both forms are judged by the same rules.
 * Nothing here sends a request.
 */
#include "client/mcp/families/factory/factory_tool_args.h"

#include <fmt/format.h>

#include "client/factory/names.h"
#include "client/factory/team_orders.h"
#include "client/mcp/families/agent_context/agent_context_tools.h"
#include "client/tool_framework/tool_args.h"

namespace korvel::mcp {

Result<factory::TeamRequest> team_action_from(const proto::FactoryBoard& board,
                                              const factory_tools::FactoryTeamActionArgs& args,
                                              std::string request_id) {
  return factory::team_action_from(board, factory::team_action_values(args), std::move(request_id));
}

Result<factory::TeamRequest> team_message_from(const proto::FactoryBoard& board,
                                               const factory_tools::FactoryTeamMessageArgs& args,
                                               std::string request_id) {
  return factory::team_message_from(board, factory::team_message_values(args),
                                    std::move(request_id));
}

Result<factory::BacklogDutyArgs> backlog_duty_from_arguments(const json::Value& arguments) {
  auto args = factory_tools::read_factory_set_backlog_duty_args(arguments);
  // Only the reader's message is carried over into the new error.
  if (!args) return Error{args.error().message};
  return factory::backlog_duty_from(factory::backlog_duty_values(*args));
}

Result<factory::TeamRequest> team_request_from_arguments(const proto::FactoryBoard& board,
                                                         std::string_view tool,
                                                         const json::Value& arguments,
                                                         std::string request_id) {
  // The tool name picks the struct that the JSON is read into. A name that matches neither branch
  // always ends in an error.
  if (tool == "korvel_factory_team_action") {
    auto args = factory_tools::read_factory_team_action_args(arguments);
    if (!args) return Error{args.error().message};
    return team_action_from(board, *args, std::move(request_id));
  }
  if (tool == "korvel_factory_team_message") {
    auto args = factory_tools::read_factory_team_message_args(arguments);
    if (!args) return Error{args.error().message};
    return team_message_from(board, *args, std::move(request_id));
  }
  // The team is judged first, as for the team tools.
  auto args = factory_tools::read_factory_team_action_args(arguments);
  if (!args) return Error{args.error().message};
  // A bad team is reported before the unknown tool name, so "not a team tool" appears only when
  // the arguments and the team were accepted.
  if (auto team = tool_framework::judged(args->team); !team) return std::move(team).error();
  return Error{fmt::format("not a team tool: {}", tool)};
}

// Builds the holder from the AGENT_ID and SESSION_ID environment variables, and falls back to
// Owner when they give none. Callers that need a real agent or session must test for Owner
// themselves.
proto::FactoryHolder current_factory_holder() {
  auto holder = factory::caller_holder_from_ids(env_uuid("AGENT_ID"), env_uuid("SESSION_ID"));
  return holder ? *holder : proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace korvel::mcp
