/*
 * Finds AI teams on a Factory board and builds the requests, roster edits and JSON that concern
 * them. list_company_teams is the base: it lists each distinct scope once, and the lookups narrow
 * that list by team alias and then by employee id until one team is left. Backlog changes go from
 * load_employee_roster, which merges the project teams into one roster, to
 * roster_edit_with_backlog_duty. Actions and messages go through resolve_company_team and end as a
 * TeamRequest for the caller to send. A CompanyTeamRef points into the board, so the board must
 * outlive it.
 */
#include "client/factory/teams.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "client/factory/names.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "protocol/codec/json_io.h"
#include "protocol/codec/write.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_cards.h"

namespace korvel::factory {

using codec::to_json_value;

namespace {

using Scope = proto::CompanyScope;

bool is_project_scope(const Scope& scope) {
  return std::holds_alternative<Scope::Project>(scope.value);
}

// Teams are matched without regard to ASCII case, but the whole alias has to match and text is not
// trimmed here.
bool names_match(const std::vector<std::string>& aliases, std::string_view text) {
  for (const auto& alias : aliases) {
    if (equal_ignoring_ascii_case(alias, text)) return true;
  }
  return false;
}

// Employees are found by exact id, case included; their display name is not looked at.
bool holds_employee(const std::vector<proto::CompanyEmployee>& employees, std::string_view id) {
  for (const auto& employee : employees) {
    if (employee.id == id) return true;
  }
  return false;
}

template <class T>
std::string joined_names(const std::vector<T*>& items) {
  std::vector<std::string_view> names;
  for (const auto* item : items) names.push_back(item->name);
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string no_team_named(std::string_view team) {
  return fmt::format("no team named '{}'; `korvel factory team list` shows them", team);
}

std::string no_employee_anywhere(std::string_view employee) {
  return fmt::format("no employee '{}' on any team; `korvel factory team list` shows them",
                     employee);
}

// One roster as an edit sees it, which may combine several companies on the board. It holds
// copies, so it does not depend on the board once built.
struct TeamRoster {
  std::string name;
  std::vector<proto::CompanyEmployee> employees;
  // Taken from the first company that goes into the roster; later ones do not change it.
  std::uint32_t channel_hours = 0;
  Scope scope;
  // Every text that selects this roster when a team is named.
  std::vector<std::string> aliases;
  // Config errors of all the companies merged in. A single one is enough for load_employee_roster
  // to refuse the roster.
  std::vector<std::string> errors;
  std::set<std::string> employee_ids;  // of `employees`: the first of an id is kept
};

// The first company to bring an id wins: if two project teams both list "dev", the second entry is
// dropped, whatever its settings are.
void join_company(TeamRoster& roster, const proto::CompanySnapshot& company) {
  if (company.config_error) roster.errors.push_back(*company.config_error);
  for (const auto& employee : company.employees) {
    if (roster.employee_ids.insert(employee.id).second) roster.employees.push_back(employee);
  }
}

// All project teams share one roster, while each organization gets its own. Two project teams and
// one organization therefore give two rosters, in the order their first team appears on the board.
std::vector<TeamRoster> team_rosters(const proto::FactoryBoard& board) {
  std::vector<TeamRoster> rosters;
  for (const CompanyTeamRef& team : list_company_teams(board)) {
    const auto& company = *team.company;
    if (const auto* project = std::get_if<Scope::Project>(&company.scope.value)) {
      // At most one roster ever has a project scope, so the first one found is the shared one.
      auto shared = std::find_if(rosters.begin(), rosters.end(),
                                 [](const TeamRoster& r) { return is_project_scope(r.scope); });
      if (shared == rosters.end()) {
        // The scope and channel hours are those of the first project team met; the ones after it
        // add only aliases, employees and errors.
        rosters.push_back(TeamRoster{"folder projects",
                                     {},
                                     company.company.channel_hours,
                                     company.scope,
                                     {"folder projects"},
                                     {},
                                     {}});
        // push_back may move the vector's storage, which would leave the iterator from find_if
        // dangling, so it is taken afresh.
        shared = std::prev(rosters.end());
      }
      // With these, naming any one of the projects, by name or id, selects the shared roster.
      shared->aliases.push_back(team.name);
      shared->aliases.push_back(json::to_string(project->project_id));
      join_company(*shared, company.company);
    } else {
      rosters.push_back(TeamRoster{team.name,
                                   {},
                                   company.company.channel_hours,
                                   company.scope,
                                   company_team_aliases(board.projects, team.name, company),
                                   {},
                                   {}});
      join_company(rosters.back(), company.company);
    }
  }
  return rosters;
}

}  // namespace

// Teams come in node order and then in the node's own company order. Callers rely on no scope
// being listed twice: a duplicate would make a single team look ambiguous.
std::vector<CompanyTeamRef> list_company_teams(const proto::FactoryBoard& board) {
  std::map<json::Uuid, const proto::FactoryProject*> projects;  // the first of an id
  for (const auto& project : board.projects) projects.try_emplace(project.id, &project);
  std::set<std::pair<bool, json::Uuid>> seen;  // a project's scope, or an organization's
  std::vector<CompanyTeamRef> teams;
  for (const auto& node : board.nodes) {
    for (const auto& company : node.companies) {
      const auto* project = std::get_if<Scope::Project>(&company.scope.value);
      // Relies on a scope being either a project or an organization, since std::get throws on any
      // other alternative.
      const json::Uuid& scope_id =
          project ? project->project_id
                  : std::get<Scope::Organization>(company.scope.value).account_id;
      // When several nodes report the same scope, the first node's snapshot is used and the rest
      // are skipped. The bool keeps a project and an organization apart even if their ids are
      // equal.
      if (!seen.emplace(project != nullptr, scope_id).second) continue;
      std::string name;
      if (project) {
        const auto found = projects.find(project->project_id);
        // A project that is not in the board's list is still shown, with its id as the name.
        name = found != projects.end() ? found->second->name : json::to_string(project->project_id);
      } else {
        const auto& org = std::get<Scope::Organization>(company.scope.value);
        const std::string_view repo = company.company.repo;
        // "acme/roster" gives "acme". Without a slash, find returns npos and the whole text is
        // taken; an empty repo leads to the account id below.
        const std::string_view owner = repo.substr(0, repo.find('/'));
        name = owner.empty() ? json::to_string(org.account_id) : std::string(owner);
      }
      teams.push_back(CompanyTeamRef{std::move(name), &company});
    }
  }
  return teams;
}

// A project team answers only to its own name and id. An organization also answers to its repo,
// its account id and the name or id of each forge project under its account, so one text can fit
// several teams and callers have to handle more than one match.
std::vector<std::string> company_team_aliases(std::span<const proto::FactoryProject> projects,
                                              std::string_view name,
                                              const proto::FactoryCompany& company) {
  if (const auto* project = std::get_if<Scope::Project>(&company.scope.value)) {
    return {std::string(name), json::to_string(project->project_id)};
  }
  const auto& org = std::get<Scope::Organization>(company.scope.value);
  std::vector<std::string> aliases{std::string(name), company.company.repo,
                                   json::to_string(org.account_id)};
  for (const auto& project : projects) {
    const auto* forge = std::get_if<proto::FactoryProjectSource::Forge>(&project.source.value);
    // Projects with another kind of source have no account to compare, so they never become an
    // alias of an organization.
    if (forge && forge->account_id == org.account_id) {
      aliases.push_back(project.name);
      aliases.push_back(json::to_string(project.id));
    }
  }
  return aliases;
}

Result<BacklogModeArg> parse_backlog_mode(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word == "off") return BacklogModeArg::Off;
  if (word == "refine") return BacklogModeArg::Refine;
  if (word == "promote") return BacklogModeArg::Promote;
  // Quotes the text as typed, not the trimmed and lowered word that was compared.
  return Error{fmt::format("'{}' is not a backlog mode: off, refine or promote", text)};
}

// Narrows all rosters to those the team text fits, then to those that hold the employee, and
// succeeds only if one is left. The result is copied out because the rosters are local to this
// call.
Result<EmployeeRoster> load_employee_roster(const proto::FactoryBoard& board,
                                            std::string_view employee,
                                            const std::optional<std::string>& team) {
  std::vector<TeamRoster> rosters = team_rosters(board);
  std::vector<const TeamRoster*> candidates;
  std::string wanted;
  if (team) {
    wanted = trim_white_space(*team);
    for (const auto& roster : rosters) {
      if (names_match(roster.aliases, wanted)) candidates.push_back(&roster);
    }
    if (candidates.empty()) return Error{no_team_named(wanted)};
  } else {
    for (const auto& roster : rosters) candidates.push_back(&roster);
  }
  std::vector<const TeamRoster*> holders;
  for (const auto* roster : candidates) {
    if (holds_employee(roster->employees, employee)) holders.push_back(roster);
  }
  if (holders.empty()) {
    // The team can be named in the error only when exactly one fits; otherwise the wider message
    // is used.
    if (team && candidates.size() == 1) {
      return Error{fmt::format("{} has no employee '{}'", candidates.front()->name, employee)};
    }
    return Error{no_employee_anywhere(employee)};
  }
  // Project teams were merged beforehand, so an employee on two of them counts as one holder here.
  // This error needs at least two separate rosters, such as those of two organizations.
  if (holders.size() > 1) {
    return Error{fmt::format("'{}' is on several teams ({}); name one with team", employee,
                             joined_names(holders))};
  }
  const TeamRoster& found = *holders.front();
  // An edit lists every member of the roster it starts from, so one based on a config that did not
  // load could leave people out.
  if (!found.errors.empty()) {
    return Error{fmt::format("the roster of {} does not load ({}); fix it before changing it",
                             found.name, found.errors.front())};
  }
  return EmployeeRoster{found.name, found.channel_hours, found.scope, found.employees};
}

// Trims labels, drops blank ones and keeps the first spelling of repeats: " Bug ", "", "bug" and
// "ui" become "Bug" and "ui". One bad label fails the whole list.
Result<std::vector<std::string>> normalise_backlog_labels(const std::vector<std::string>& labels) {
  std::vector<std::string> kept;
  for (const auto& label : labels) {
    std::string trimmed = trim_white_space(label);
    if (trimmed.empty()) continue;
    // Commas are refused because backlog_duty_summary joins labels with them, where "a,b" would
    // read as two labels.
    if (tool_framework::char_count(trimmed) > kMaxBacklogLabelChars ||
        trimmed.find(',') != std::string::npos) {
      return Error{fmt::format("a backlog label is 1-{} characters without commas, not '{}'",
                               kMaxBacklogLabelChars, trimmed)};
    }
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return equal_ignoring_ascii_case(k, trimmed);
    });
    if (!repeat) kept.push_back(std::move(trimmed));
  }
  return kept;
}

// Builds an edit of the entire roster: every member is carried over in order, and only the named
// one's backlog differs. The resulting duty is returned beside it so the caller need not search
// for it.
Result<RosterWithDuty> roster_edit_with_backlog_duty(const EmployeeRoster& roster,
                                                     std::string_view employee,
                                                     const BacklogDutyArgs& args) {
  RosterWithDuty out;
  out.roster.channel_hours = roster.channel_hours;
  bool matched = false;
  for (const auto& member : roster.employees) {
    // The values are matched to the edit's fields by position, so a change to the order of
    // CompanyEmployeeEdit has to be repeated here. The fourth field is sent as none.
    proto::CompanyEmployeeEdit edit{member.id,
                                    member.name,
                                    member.role,
                                    std::nullopt,
                                    member.model,
                                    member.wake,
                                    member.autonomy,
                                    member.daily_budget_micros,
                                    member.max_turns_per_day,
                                    member.repos,
                                    member.backlog};
    if (member.id == employee) {
      matched = true;
      if (args.mode == BacklogModeArg::Off) {
        // Tests whether the settings were given, not what they hold, so even an empty label list
        // is refused with off.
        if (args.max_cards || args.labels || args.skip_labels) {
          return Error{"mode off turns the duty off; it takes no card limit or labels"};
        }
        edit.backlog.reset();
      } else {
        // A setting left out keeps its present value: for a duty of 5 cards labelled "bug", giving
        // only max_cards 8 results in 8 cards still labelled "bug". An empty list that is given
        // does replace the labels, which is how they are cleared.
        const auto& now = member.backlog;
        const std::uint32_t max_cards =
            args.max_cards.value_or(now ? now->max_cards : kDefaultBacklogCards);
        std::vector<std::string> labels =
            args.labels.value_or(now ? now->labels : std::vector<std::string>{});
        std::vector<std::string> skip =
            args.skip_labels.value_or(now ? now->skip_labels : std::vector<std::string>{});
        // Checked after the merge, so a stored limit outside the range is refused as well as a
        // given one.
        if (max_cards < 1 || max_cards > kMaxBacklogCards) {
          return Error{fmt::format("max_cards must be 1-{}", kMaxBacklogCards)};
        }
        KORVEL_ASSIGN_OR_RETURN(auto kept, normalise_backlog_labels(labels));
        KORVEL_ASSIGN_OR_RETURN(auto kept_skip, normalise_backlog_labels(skip));
        // Reached only for refine and promote, so an observer's duty can still be turned off.
        if (member.autonomy == proto::CompanyAutonomy::Observe) {
          return Error{fmt::format(
              "{} only observes; give it propose or act autonomy before a backlog duty", employee)};
        }
        // Off was handled above, so anything other than Refine means Promote here.
        const auto mode = args.mode == BacklogModeArg::Refine ? proto::CompanyBacklogMode::Refine
                                                              : proto::CompanyBacklogMode::Promote;
        edit.backlog =
            proto::CompanyBacklogDuty{mode, max_cards, std::move(kept), std::move(kept_skip)};
      }
      // Has to be copied before edit is moved into the roster below. It stays none when the duty
      // was turned off.
      out.duty = edit.backlog;
    }
    out.roster.employees.push_back(std::move(edit));
  }
  // A missing employee is an error, not a roster returned without changes, which would look like
  // success.
  if (!matched) return Error{fmt::format("{} has no employee '{}'", roster.team, employee)};
  return out;
}

// Gives "off", or mode and card limit followed by the label lists that are not empty, as in
// "refine 5 labels=bug,ui skip=wip".
std::string backlog_duty_summary(const std::optional<proto::CompanyBacklogDuty>& duty) {
  if (!duty) return "off";
  std::string text =
      fmt::format("{} {}", duty->mode == proto::CompanyBacklogMode::Refine ? "refine" : "promote",
                  duty->max_cards);
  if (!duty->labels.empty()) text += fmt::format(" labels={}", fmt::join(duty->labels, ","));
  if (!duty->skip_labels.empty()) {
    text += fmt::format(" skip={}", fmt::join(duty->skip_labels, ","));
  }
  return text;
}

// Picks one team from the team text, the employee id or both; without either it succeeds only when
// the board has a single team. It searches the separate teams, not the merged rosters, so an
// employee on two project teams is ambiguous here although load_employee_roster accepts it. The
// team text is compared as given, so it has to arrive trimmed.
Result<ResolvedTeam> resolve_company_team(const proto::FactoryBoard& board,
                                          const std::optional<std::string>& team,
                                          const std::optional<std::string>& employee) {
  const std::vector<CompanyTeamRef> teams = list_company_teams(board);
  // Besides giving a clearer message, this ensures that candidates is not empty when no team is
  // named, which the call to front below depends on.
  if (teams.empty())
    return Error{"no company or project team; the owner starts one in the Factory view"};
  std::vector<const CompanyTeamRef*> candidates;
  if (team) {
    for (const auto& t : teams) {
      if (names_match(company_team_aliases(board.projects, t.name, *t.company), *team)) {
        candidates.push_back(&t);
      }
    }
    if (candidates.empty()) return Error{no_team_named(*team)};
  } else {
    for (const auto& t : teams) candidates.push_back(&t);
  }
  const CompanyTeamRef* chosen = nullptr;
  // The employee can settle which team is meant: with three teams and no team text, an id held by
  // just one of them is enough.
  if (employee) {
    std::vector<const CompanyTeamRef*> holders;
    for (const auto* t : candidates) {
      if (holds_employee(t->company->company.employees, *employee)) holders.push_back(t);
    }
    if (holders.empty()) {
      if (team && candidates.size() == 1) {
        return Error{fmt::format("{} has no employee '{}'", candidates.front()->name, *employee)};
      }
      return Error{no_employee_anywhere(*employee)};
    }
    if (holders.size() > 1) {
      return Error{
          fmt::format("several teams fit ({}); name one with team", joined_names(holders))};
    }
    chosen = holders.front();
  } else {
    if (candidates.size() > 1) {
      return Error{
          fmt::format("several teams fit ({}); name one with team", joined_names(candidates))};
    }
    chosen = candidates.front();
  }
  // Copies the name and scope, because chosen points into a vector that ends with this function.
  return ResolvedTeam{chosen->name, chosen->company->scope};
}

// The action is checked before any team is looked up, so a wrong word is reported even on a board
// without teams. Action words are compared exactly; "Wake" is refused.
Result<TeamRequest> team_action_request(const proto::FactoryBoard& board,
                                        const std::optional<std::string>& team,
                                        std::string_view action,
                                        const std::optional<std::string>& employee,
                                        std::string request_id) {
  proto::CompanyAction owner_action;
  const bool wake = action == "wake";
  if (wake) {
    if (!employee) return Error{"wake needs employee"};
    owner_action.value = proto::CompanyAction::WakeNow{*employee};
  } else if (action == "pause" || action == "resume") {
    // Refused, not ignored: otherwise a caller who named one employee would pause or resume the
    // whole team without noticing.
    if (employee) {
      return Error{fmt::format("employee is only for wake; {} acts on the whole team", action)};
    }
    if (action == "pause") {
      owner_action.value = proto::CompanyAction::Pause{};
    } else {
      owner_action.value = proto::CompanyAction::Resume{};
    }
  } else {
    return Error{fmt::format("unknown action '{}': use wake, pause or resume", action)};
  }
  // For wake the employee also helps to find the team and must be on it. Pause and resume need a
  // team text unless the board has only one team.
  KORVEL_ASSIGN_OR_RETURN(
      auto resolved,
      resolve_company_team(board, team, wake ? employee : std::optional<std::string>{}));
  // Waking "dev" on "acme" is summed up as "dev on acme"; pause and resume give just "acme".
  std::string summary = wake ? fmt::format("{} on {}", *employee, resolved.name) : resolved.name;
  return TeamRequest{ClientMessage{ClientMessage::CompanyOwnerAction{
                         resolved.scope, std::move(owner_action), std::move(request_id)}},
                     std::move(summary)};
}

Result<ResolvedTeam> team_message_target(const proto::FactoryBoard& board,
                                         const std::optional<std::string>& team,
                                         std::string_view to, std::string_view text) {
  // The length is tested before the team lookup. The number in the message is written out, so
  // changing kMaxTeamMessageChars means changing it too.
  if (tool_framework::char_count(text) > kMaxTeamMessageChars) {
    return Error{"the message is longer than 8000 characters"};
  }
  // "*" stands for everyone and is no employee id, so it is passed on as none and the team has to
  // be clear without it.
  return resolve_company_team(board, team,
                              to == "*" ? std::optional<std::string>{} : std::string(to));
}

// No project is a valid answer and gives none. A named one has to belong to the team already
// resolved, so this runs after team_message_target.
Result<std::optional<json::Uuid>> team_message_project(const proto::FactoryBoard& board,
                                                       const ResolvedTeam& team,
                                                       const std::optional<std::string>& about) {
  if (!about) return std::optional<json::Uuid>{};
  KORVEL_ASSIGN_OR_RETURN(auto project, resolve_factory_project_by_name(board.projects, *about));
  if (const auto* own = std::get_if<Scope::Project>(&team.scope.value)) {
    // Ids are compared, not names, so another project with the same name is still turned down.
    if (project->id != own->project_id) {
      return Error{fmt::format("the {} team only takes messages about its own project", team.name)};
    }
  } else {
    const auto& org = std::get<Scope::Organization>(team.scope.value);
    const auto* forge = std::get_if<proto::FactoryProjectSource::Forge>(&project->source.value);
    // A project whose source is not a forge has no account and is refused for an organization's
    // team.
    if (forge == nullptr || forge->account_id != org.account_id) {
      return Error{fmt::format("{} is not a project of {}", project->name, team.name)};
    }
  }
  return std::optional<json::Uuid>{project->id};
}

TeamRequest team_message_request(const ResolvedTeam& team, std::optional<json::Uuid> about_project,
                                 std::string to, std::string text, std::string request_id) {
  // Has to be formatted before to is moved into the message. Only the summary says "everyone"; the
  // message itself keeps "*".
  std::string summary =
      fmt::format("to {} on {}", to == "*" ? std::string("everyone") : to, team.name);
  return TeamRequest{
      ClientMessage{ClientMessage::SendCompanyMessage{team.scope, about_project, std::move(to),
                                                      std::move(text), std::move(request_id)}},
      std::move(summary)};
}

// Optional values that are not set are written as null, so a reader finds the same keys for every
// employee.
json::Value company_employee_json(const proto::CompanyEmployee& employee) {
  json::Object out;
  out.insert("autonomy", to_json_value(employee.autonomy));
  out.insert("backlog", employee.backlog ? to_json_value(*employee.backlog) : json::Value());
  out.insert("id", json::Value(employee.id));
  out.insert("name", json::Value(employee.name));
  out.insert("repos", to_json_value(employee.repos));
  out.insert("state", to_json_value(employee.state));
  out.insert("wake", employee.wake ? json::Value(*employee.wake) : json::Value());
  return json::Value(std::move(out));
}

// Follows team.company without a null test, so the reference has to come from a live board, as
// list_company_teams makes it.
json::Value factory_team_json(const CompanyTeamRef& team) {
  const auto& snapshot = team.company->company;
  json::Array employees;
  for (const auto& employee : snapshot.employees)
    employees.push_back(company_employee_json(employee));
  json::Object out;
  out.insert("config_error",
             snapshot.config_error ? json::Value(*snapshot.config_error) : json::Value());
  out.insert("employees", json::Value(std::move(employees)));
  out.insert("kind",
             json::Value(is_project_scope(team.company->scope) ? "project" : "organization"));
  out.insert("paused", json::Value(snapshot.paused));
  out.insert("roster_missing", json::Value(snapshot.roster_missing));
  out.insert("team", json::Value(team.name));
  return json::Value(std::move(out));
}

// Uses the same list as the lookups, so each team shown here can be named by the value under
// "team".
json::Array factory_teams_json_list(const proto::FactoryBoard& board) {
  json::Array teams;
  for (const CompanyTeamRef& team : list_company_teams(board))
    teams.push_back(factory_team_json(team));
  return teams;
}

}  // namespace korvel::factory
