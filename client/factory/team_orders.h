#pragma once

// The owner's orders to an AI team as a call gives them, judged in the order the team tools take
// their values: an employee's backlog duty, an action on a team, and a message to an employee or
// everyone on a team. The team tools and `korvel factory team` fill the values from their judged
// arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/factory/teams.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/factory_board_records.h"

namespace korvel::factory {

// The values of each order, each as the call's reader judged it.
struct BacklogDutyValues {
  tool_framework::Checked<std::string> employee;
  tool_framework::Checked<std::optional<std::string>> team;
  tool_framework::Checked<std::string> mode;
  tool_framework::Checked<std::optional<std::uint64_t>> max_cards;
  tool_framework::Checked<std::optional<std::vector<std::string>>> labels;
  tool_framework::Checked<std::optional<std::vector<std::string>>> skip_labels;
};
struct TeamActionValues {
  tool_framework::Checked<std::string> action;
  tool_framework::Checked<std::optional<std::string>> employee;
  tool_framework::Checked<std::optional<std::string>> team;
};
struct TeamMessageValues {
  tool_framework::Checked<std::string> to;
  tool_framework::Checked<std::string> text;
  tool_framework::Checked<std::optional<std::string>> team;
  tool_framework::Checked<std::optional<std::string>> about_project;
};

// The values of any call's arguments that name them all.
template <class Args>
BacklogDutyValues backlog_duty_values(const Args& args) {
  return {.employee = args.employee,
          .team = args.team,
          .mode = args.mode,
          .max_cards = args.max_cards,
          .labels = args.labels,
          .skip_labels = args.skip_labels};
}
template <class Args>
TeamActionValues team_action_values(const Args& args) {
  return {.action = args.action, .employee = args.employee, .team = args.team};
}
template <class Args>
TeamMessageValues team_message_values(const Args& args) {
  return {.to = args.to, .text = args.text, .team = args.team, .about_project = args.about_project};
}

// An employee's backlog duty as set: employee, team, mode, max_cards, then the label lists.
Result<BacklogDutyArgs> backlog_duty_from(const BacklogDutyValues& values);

// The owner's action on a team: team, action, then employee.
Result<TeamRequest> team_action_from(const proto::FactoryBoard& board,
                                     const TeamActionValues& values, std::string request_id);
// A message to an employee or everyone on a team: team, to, text, then the project it is about.
Result<TeamRequest> team_message_from(const proto::FactoryBoard& board,
                                      const TeamMessageValues& values, std::string request_id);

}  // namespace korvel::factory
