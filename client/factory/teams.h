#pragma once

// The factory's AI teams as the board reports them: the company of each organization and the
// team of each folder project, named the way people name them; the backlog duty of one employee
// changed over the whole roster; the owner's requests to a team; and the JSON the team tool and
// the team listing show.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "protocol/company_records.h"
#include "protocol/factory_board_records.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"

namespace korvel::factory {

struct CompanyTeamRef {
  std::string name;
  const proto::FactoryCompany* company;
};

// Each company once (the first node that reports a scope wins), in the board's order.
std::vector<CompanyTeamRef> list_company_teams(const proto::FactoryBoard& board);

// The names a team answers to: its display name, its repository and account for an
// organization (with the names and ids of the account's forge projects), or its project's id.
std::vector<std::string> company_team_aliases(std::span<const proto::FactoryProject> projects,
                                              std::string_view name,
                                              const proto::FactoryCompany& company);

enum class BacklogModeArg { Refine, Promote, Off };
Result<BacklogModeArg> parse_backlog_mode(std::string_view text);

struct BacklogDutyArgs {
  std::string employee;
  std::optional<std::string> team;
  BacklogModeArg mode = BacklogModeArg::Off;
  std::optional<std::uint32_t> max_cards;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::vector<std::string>> skip_labels;
};

// The roster that holds the employee; the folder projects' teams share one roster here.
struct EmployeeRoster {
  std::string team;
  std::uint32_t channel_hours = 0;
  proto::CompanyScope scope;
  std::vector<proto::CompanyEmployee> employees;
};
Result<EmployeeRoster> load_employee_roster(const proto::FactoryBoard& board,
                                            std::string_view employee,
                                            const std::optional<std::string>& team);

inline constexpr std::uint32_t kMaxBacklogCards = 20;
inline constexpr std::uint32_t kDefaultBacklogCards = 3;
inline constexpr std::size_t kMaxBacklogLabelChars = 50;

Result<std::vector<std::string>> normalise_backlog_labels(const std::vector<std::string>& labels);

struct RosterWithDuty {
  proto::CompanyRosterEdit roster;
  std::optional<proto::CompanyBacklogDuty> duty;
};
Result<RosterWithDuty> roster_edit_with_backlog_duty(const EmployeeRoster& roster,
                                                     std::string_view employee,
                                                     const BacklogDutyArgs& args);

// "off", or "promote 3 labels=docs,ui skip=wip".
std::string backlog_duty_summary(const std::optional<proto::CompanyBacklogDuty>& duty);

// The one team a request goes to; each folder project's team counts on its own here.
struct ResolvedTeam {
  std::string name;
  proto::CompanyScope scope;
};
Result<ResolvedTeam> resolve_company_team(const proto::FactoryBoard& board,
                                          const std::optional<std::string>& team,
                                          const std::optional<std::string>& employee);

inline constexpr std::size_t kMaxTeamMessageChars = 8000;

struct TeamRequest {
  ClientMessage message;
  std::string summary;
};
// Wake an employee, or pause or resume a whole team, as the owner.
Result<TeamRequest> team_action_request(const proto::FactoryBoard& board,
                                        const std::optional<std::string>& team,
                                        std::string_view action,
                                        const std::optional<std::string>& employee,
                                        std::string request_id);

// The team a message of at most kMaxTeamMessageChars characters goes to: the one that holds
// the employee `to` names, or for "*" (everyone) the one `team` names.
Result<ResolvedTeam> team_message_target(const proto::FactoryBoard& board,
                                         const std::optional<std::string>& team,
                                         std::string_view to, std::string_view text);

// The project a message is about, which must be the team's own or one of its organization's.
Result<std::optional<json::Uuid>> team_message_project(const proto::FactoryBoard& board,
                                                       const ResolvedTeam& team,
                                                       const std::optional<std::string>& about);

TeamRequest team_message_request(const ResolvedTeam& team, std::optional<json::Uuid> about_project,
                                 std::string to, std::string text, std::string request_id);

json::Value company_employee_json(const proto::CompanyEmployee& employee);
json::Value factory_team_json(const CompanyTeamRef& team);
json::Array factory_teams_json_list(const proto::FactoryBoard& board);

}  // namespace korvel::factory
