/*
 * Unwraps the judged values of a team order one by one and passes them to the builders in
 * teams.cpp. The first value that fails ends the function with its error, so the order of the
 * statements decides which of several mistakes the caller hears about. The backlog duty is only
 * collected here, without a board; actions and messages are also resolved to a team.
 */
#include "client/factory/team_orders.h"

#include <utility>

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

using tool_framework::judged;

Result<BacklogDutyArgs> backlog_duty_from(const BacklogDutyValues& values) {
  BacklogDutyArgs out;
  KORVEL_ASSIGN_OR_RETURN(out.employee, judged(values.employee));
  KORVEL_ASSIGN_OR_RETURN(out.team, judged(values.team));
  KORVEL_ASSIGN_OR_RETURN(const std::string mode_text, judged(values.mode));
  KORVEL_ASSIGN_OR_RETURN(out.mode, parse_backlog_mode(mode_text));
  KORVEL_ASSIGN_OR_RETURN(const auto max_cards, judged(values.max_cards));
  if (max_cards) {
    // Checked before the narrowing cast, which would turn 4294967296 into 0. The duty's real
    // limit, kMaxBacklogCards, is applied later in roster_edit_with_backlog_duty.
    if (*max_cards > 0xffffffffULL) return Error{"max_cards must be a whole number"};
    out.max_cards = static_cast<std::uint32_t>(*max_cards);
  }
  KORVEL_ASSIGN_OR_RETURN(out.labels, judged(values.labels));
  KORVEL_ASSIGN_OR_RETURN(out.skip_labels, judged(values.skip_labels));
  return out;
}

Result<TeamRequest> team_action_from(const proto::FactoryBoard& board,
                                     const TeamActionValues& values, std::string request_id) {
  KORVEL_ASSIGN_OR_RETURN(const auto team, judged(values.team));
  KORVEL_ASSIGN_OR_RETURN(const std::string action, judged(values.action));
  KORVEL_ASSIGN_OR_RETURN(const auto employee, judged(values.employee));
  return team_action_request(board, team, action, employee, std::move(request_id));
}

Result<TeamRequest> team_message_from(const proto::FactoryBoard& board,
                                      const TeamMessageValues& values, std::string request_id) {
  KORVEL_ASSIGN_OR_RETURN(const auto team, judged(values.team));
  KORVEL_ASSIGN_OR_RETURN(std::string to, judged(values.to));
  KORVEL_ASSIGN_OR_RETURN(std::string text, judged(values.text));
  // The team is resolved before about_project is judged, because the project check needs the
  // target's scope. An overlong text or unknown team is therefore reported ahead of a bad project.
  KORVEL_ASSIGN_OR_RETURN(const ResolvedTeam target, team_message_target(board, team, to, text));
  KORVEL_ASSIGN_OR_RETURN(const auto about, judged(values.about_project));
  KORVEL_ASSIGN_OR_RETURN(auto project, team_message_project(board, target, about));
  // to and text are moved only here, as team_message_target still had to read them above.
  return team_message_request(target, std::move(project), std::move(to), std::move(text),
                              std::move(request_id));
}

}  // namespace korvel::factory
