// `korvel factory team list|backlog|message|wake|pause|resume`: the company and project teams
// as the board reports them, and the owner's orders to them, judged by the team tools' own checks
// and made into requests by the factory's rules the tools run too.

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <ostream>

#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/card_text.h"
#include "client/factory/cli_print.h"
#include "client/factory/team_orders.h"
#include "client/factory/teams.h"
#include "client/mcp/gen/factory_tools.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "protocol/company_records.h"
#include "protocol/factory.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_cards.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using C = ClientMessage;

namespace {

using factory::table_cell;
using factory::TableColumn;
// The header and the rows are both laid out from these columns, so a change here moves them
// together.
constexpr TableColumn kTeamCell{20, 18};
constexpr TableColumn kIdCell{16, 14};
constexpr TableColumn kNameCell{20, 18};
constexpr TableColumn kWakeCell{16, 14};
// The heading AUTONOMY has 8 letters and is padded to 9. The width is a minimum, so a longer level
// name is not cut.
constexpr std::size_t kAutonomyWidth = 9;
constexpr std::size_t kRosterErrorChars = 80;

// Pads the name but does not shorten it: "web" gets 17 blanks to reach 20, and a name of 25
// characters is kept whole. Used for the lines that carry a remark in place of an employee's
// columns.
std::string team_name_cell(std::string_view name) {
  return fmt::format("{:<{}}", one_line_text(name), kTeamCell.width);
}

// Prints one remark for a team whose roster cannot be listed, else one row for each employee. The
// roster error is tested first, so a team that has one shows it and not "(no employees)", and its
// message is shortened to the limit above.
void print_team(std::ostream& out, const factory::CompanyTeamRef& team) {
  const auto& snapshot = team.company->company;
  if (snapshot.config_error) {
    out << team_name_cell(team.name) << "roster error: "
        << one_line_text(factory::truncate_with_ellipsis(*snapshot.config_error, kRosterErrorChars))
        << '\n';
    return;
  }
  // Having no employees covers two cases, which roster_missing tells apart: no roster has been set
  // up, or there is one with nobody in it.
  if (snapshot.employees.empty()) {
    out << team_name_cell(team.name)
        << (snapshot.roster_missing ? "(no roster yet)" : "(no employees)") << '\n';
    return;
  }
  // The team's name is repeated on each row, so a row can be read or filtered by itself. An
  // employee with no wake setting shows "messages" in that column.
  for (const auto& employee : snapshot.employees) {
    out << table_cell(team.name, kTeamCell) << ' ' << table_cell(employee.id, kIdCell) << ' '
        << table_cell(employee.name, kNameCell) << ' '
        << fmt::format("{:<{}}", proto::wire_name(employee.autonomy), kAutonomyWidth) << ' '
        << table_cell(employee.wake ? *employee.wake : std::string("messages"), kWakeCell) << ' '
        << one_line_text(factory::backlog_duty_summary(employee.backlog)) << '\n';
  }
}

// Sends the order the team tools' rules build and prints its target. The board is loaded
// before the values are judged, as for the team tools.
template <class Build>
asio::awaitable<Status<>> order_team(ConnectedContext& context, Build build) {
  // The build function gets the loaded board and returns either an error or an order with two
  // parts: the message to send and the summary to print. The order is a local because the send
  // refers to its message during the wait. That message must be of a kind send_factory_action
  // supports.
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto order, build(board));
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, order.message));
  context.io.out << one_line_text(message) << ": " << one_line_text(order.summary) << '\n';
  co_return Unit{};
}

}  // namespace

asio::awaitable<Status<>> team_action(ConnectedContext& context, std::string_view action,
                                      const std::optional<std::string>& employee,
                                      const std::optional<std::string>& team) {
  // The action and the names are copied into the input, and the function below refers to that
  // copy. It stays valid because this coroutine waits for order_team to finish.
  const mcp::factory_tools::FactoryTeamActionInput input{std::string(action), employee, team};
  co_return co_await order_team(
      context, [&](const proto::FactoryBoard& board) -> Result<factory::TeamRequest> {
        // Runs after the board has arrived, so a failed board request is reported ahead of a bad
        // option.
        auto checked = mcp::factory_tools::check_factory_team_action_input(input);
        if (!checked) return Error{checked.error().message};
        return factory::team_action_from(board, factory::team_action_values(*checked),
                                         new_cli_request_id());
      });
}

// As with the share list, JSON output comes before the test for an empty result, so it is printed
// even when there is no team.
asio::awaitable<Status<>> run(const f::TeamList& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  std::ostream& out = context.io.out;
  if (args.json) {
    out << json::to_pretty(json::Value(factory::factory_teams_json_list(board))) << '\n';
    co_return Unit{};
  }
  const auto teams = factory::list_company_teams(board);
  if (teams.empty()) {
    out << "No company or project team.\n";
    co_return Unit{};
  }
  out << table_cell("TEAM", kTeamCell) << ' ' << table_cell("ID", kIdCell) << ' '
      << table_cell("NAME", kNameCell) << ' ' << fmt::format("{:<{}}", "AUTONOMY", kAutonomyWidth)
      << ' ' << table_cell("WAKE", kWakeCell) << " BACKLOG\n";
  for (const auto& team : teams) print_team(out, team);
  co_return Unit{};
}

// Changes one employee's backlog duty by loading the team's roster, editing it and sending it back
// whole. Unlike the orders above, the options are checked before the board is requested, so a bad
// option fails without an exchange with the node.
asio::awaitable<Status<>> run(const f::TeamBacklog& args, ConnectedContext& context) {
  mcp::factory_tools::FactorySetBacklogDutyInput input;
  input.employee = args.employee;
  input.team = args.team;
  input.mode = args.mode;
  // A limit that was not given leaves the input's field as it was constructed, and no number is
  // made up for it here.
  if (args.max_cards) input.max_cards = *args.max_cards;
  // An empty label clears its list; a list not given keeps the current one.
  if (!args.labels.empty()) input.labels = args.labels;
  if (!args.skip_labels.empty()) input.skip_labels = args.skip_labels;
  auto checked = mcp::factory_tools::check_factory_set_backlog_duty_input(input);
  if (!checked) co_return Error{checked.error().message};
  KORVEL_CO_ASSIGN_OR_RETURN(auto duty_args,
                             factory::backlog_duty_from(factory::backlog_duty_values(*checked)));

  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  // The roster found here also carries the scope that the request is addressed to and the team
  // name printed at the end, so both come from the board and not from the typed option.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto roster, factory::load_employee_roster(board, duty_args.employee, duty_args.team));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto edit, factory::roster_edit_with_backlog_duty(roster, duty_args.employee, duty_args));
  // Only the edited roster is moved out; the duty beside it in the edit remains usable and is
  // printed after the send.
  const ClientMessage request{C::CompanyOwnerAction{
      roster.scope, proto::CompanyAction{proto::CompanyAction::SaveRoster{std::move(edit.roster)}},
      new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  // Shows the duty as it stands after the edit, including parts the options left alone, and the
  // employee as typed without the surrounding blanks.
  context.io.out << one_line_text(message) << ": " << one_line_text(trim_white_space(args.employee))
                 << " on " << one_line_text(roster.team) << " has backlog duty "
                 << one_line_text(factory::backlog_duty_summary(edit.duty)) << '\n';
  co_return Unit{};
}

// Follows the same path as team_action, with its own check and its own rule for building the
// request. The input is a local that the function below refers to until order_team is done.
asio::awaitable<Status<>> run(const f::TeamMessage& args, ConnectedContext& context) {
  const mcp::factory_tools::FactoryTeamMessageInput input{args.to, args.text, args.team,
                                                          args.about_project};
  co_return co_await order_team(
      context, [&](const proto::FactoryBoard& board) -> Result<factory::TeamRequest> {
        auto checked = mcp::factory_tools::check_factory_team_message_input(input);
        if (!checked) return Error{checked.error().message};
        return factory::team_message_from(board, factory::team_message_values(*checked),
                                          new_cli_request_id());
      });
}

}  // namespace korvel::commands
