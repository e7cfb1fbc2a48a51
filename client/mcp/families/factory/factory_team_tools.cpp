// The factory tools that act on an AI team as the owner: an employee's backlog duty, a message to
// an employee or everyone on a team, and waking, pausing or resuming a team. The node refuses
// them from a session credential; the tools pass its refusal on.

#include <fmt/format.h>

#include "client/factory/node/factory_requests.h"
#include "client/factory/team_orders.h"
#include "client/factory/teams.h"
#include "client/mcp/families/factory/factory_tool_args.h"
#include "client/mcp/gen/factory_tools.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result_try.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_cards.h"

namespace korvel::mcp::factory_tools {

namespace asio = boost::asio;

namespace {

// The step of the tools on a team: fetches the board, builds the team's request over it (the
// tool's body) and sends it; the node's message and the request's summary are the answer.
template <class Args, class Build>
asio::awaitable<Result<std::string>> team_tool(const Args& args,
                                               tool_framework::ToolContext& context, Build build) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  std::string request_id = factory::factory_request_id("mcp-team-");
  KORVEL_CO_ASSIGN_OR_RETURN(auto request, build(board, args, request_id));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto message, co_await factory::send_factory_tool_action(context.endpoint, request.message,
                                                               std::move(request_id)));
  co_return fmt::format("{}: {}.", message, request.summary);
}

}  // namespace

asio::awaitable<Result<std::string>> run(const FactorySetBacklogDutyArgs& typed,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto args,
                             factory::backlog_duty_from(factory::backlog_duty_values(typed)));
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto roster,
                             factory::load_employee_roster(board, args.employee, args.team));
  KORVEL_CO_ASSIGN_OR_RETURN(auto edit,
                             factory::roster_edit_with_backlog_duty(roster, args.employee, args));
  std::string request_id = factory::factory_request_id("mcp-roster-");
  const ClientMessage request{ClientMessage::CompanyOwnerAction{
      roster.scope, proto::CompanyAction{proto::CompanyAction::SaveRoster{std::move(edit.roster)}},
      request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  co_return fmt::format("{}: {} on {} has backlog duty {}.", message, args.employee, roster.team,
                        factory::backlog_duty_summary(edit.duty));
}

}  // namespace korvel::mcp::factory_tools

#include "client/mcp/gen/factory_binders.inc"
