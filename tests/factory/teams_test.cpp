// The factory's AI teams over small boards: their names, the roster that holds an employee, a
// backlog duty changed over the whole roster, the owner's requests to a team and the JSON the
// team tool shows.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "client/factory/teams.h"
#include "client/mcp/families/factory/factory_tool_args.h"
#include "protocol/codec/json_io.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;
using Scope = proto::CompanyScope;

// The team tools' requests and a backlog duty as the tools read them from a call's arguments.
Result<BacklogDutyArgs> read_backlog_duty_args(const json::Value& arguments) {
  return mcp::backlog_duty_from_arguments(arguments);
}

// The request id is handed in rather than made here, so the tests can pass "r" and compare the
// whole message text, id included.
Result<TeamRequest> team_request_from_tool_args(const proto::FactoryBoard& board,
                                                std::string_view tool, const json::Value& arguments,
                                                std::string request_id) {
  return mcp::team_request_from_arguments(board, tool, arguments, std::move(request_id));
}

// These ids also stand written out in the expected JSON of the owner request cases, so changing
// one here means changing those texts too. They serve as team selectors as well: a team can be
// asked for by its id.
constexpr std::string_view kAcct = "acc00000-0000-4000-8000-000000000001";
constexpr std::string_view kAcct2 = "acc00000-0000-4000-8000-000000000002";
constexpr std::string_view kSite = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kShop = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kNotes = "33333333-3333-4333-8333-333333333333";

// The name is derived from the id, as in "Name of pm", so a roster check can tell which copy of an
// employee was kept once a test overrides one name. Autonomy defaults to Act because an employee
// who only observes is refused a backlog duty.
proto::CompanyEmployee employee(std::string id,
                                proto::CompanyAutonomy autonomy = proto::CompanyAutonomy::Act) {
  proto::CompanyEmployee out;
  out.id = id;
  out.name = "Name of " + id;
  out.role = "role";
  out.autonomy = autonomy;
  return out;
}

proto::FactoryCompany org_company(std::string_view account, std::string repo,
                                  std::vector<proto::CompanyEmployee> employees) {
  proto::FactoryCompany out;
  out.scope = Scope{Scope::Organization{uuid(account)}};
  out.company.repo = std::move(repo);
  out.company.channel_hours = 24;
  out.company.employees = std::move(employees);
  return out;
}

proto::FactoryCompany project_company(std::string_view project,
                                      std::vector<proto::CompanyEmployee> employees) {
  proto::FactoryCompany out;
  out.scope = Scope{Scope::Project{uuid(project)}};
  out.company.channel_hours = 12;
  out.company.employees = std::move(employees);
  return out;
}

// Setting the account id is what ties a project to an organization's team: Site becomes an alias
// of acme and a project that acme's messages may be about. The std::get throws unless
// forge_project returned a Forge source.
proto::FactoryProject forge_of(std::string_view id, std::string name, std::string_view account) {
  auto project = forge_project(id, std::move(name), "acme/site");
  std::get<proto::FactoryProjectSource::Forge>(project.source.value).account_id = uuid(account);
  return project;
}

// Acme's company (pm, dev), the folder project Notes' team (pm), and Shop's team (tester); a
// second node repeats Acme's company with other data.
proto::FactoryBoard board() {
  proto::FactoryBoard out;
  out.projects = {forge_of(kSite, "Site", kAcct), folder_project(kNotes, "Notes"),
                  folder_project(kShop, "Shop")};
  proto::FactorySnapshot first;
  first.companies = {org_company(kAcct, "acme/hq", {employee("pm"), employee("dev")}),
                     project_company(kNotes, {employee("pm")}),
                     project_company(kShop, {employee("tester", proto::CompanyAutonomy::Observe)})};
  proto::FactorySnapshot second;
  // The repeated scope carries an employee found nowhere else on the board. If a later node's copy
  // were merged in or replaced the first, "ghost" would turn up in the rosters and the case that
  // expects no such employee would fail.
  second.companies = {org_company(kAcct, "other/hq", {employee("ghost")})};
  out.nodes = {first, second};
  return out;
}

TEST(FactoryTeams, NamesAndAliases) {
  const auto b = board();
  const auto teams = list_company_teams(b);
  std::vector<std::string> names;
  for (const auto& team : teams) names.push_back(team.name);
  // An organization's team takes the owner part of its repository, so "acme/hq" gives "acme",
  // while a project's team takes the project's name. The order is that of the companies in the
  // nodes, not that of the projects, where Site comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"acme", "Notes", "Shop"}));
  // The aliases run from the team name through the repository and the account id to the name and
  // id of each project of that account. Notes and Shop are folder projects without the account, so
  // they stay out.
  EXPECT_EQ(company_team_aliases(b.projects, "acme", *teams[0].company),
            (std::vector<std::string>{"acme", "acme/hq", std::string(kAcct), "Site",
                                      std::string(kSite)}));
  // An organization whose repository names no owner is named by its account id.
  proto::FactoryBoard bare;
  proto::FactorySnapshot node;
  // The second company's scope names a project that is not on this board, so there is no project
  // name to take and the team falls back to the project id.
  node.companies = {org_company(kAcct2, "/hq", {}), project_company(kAcct, {})};
  bare.nodes = {node};
  const auto bare_teams = list_company_teams(bare);
  EXPECT_EQ(bare_teams[0].name, kAcct2);
  EXPECT_EQ(bare_teams[1].name, kAcct);
}

// A scope is its kind and its id: the first node's company of a scope stands for it, and an
// organization and a project that share an id are two teams. The folder projects' roster keeps
// each employee id once, the first seen, in the nodes' order.
TEST(FactoryTeams, OneTeamPerScopeAndOneEmployeePerId) {
  proto::FactoryBoard b;
  // Two projects share the Notes id under different names. The team is expected to be called
  // "Notes", so the first project with the id gives the name.
  b.projects = {folder_project(kNotes, "Notes"), folder_project(kShop, "Shop"),
                folder_project(kNotes, "Notes again")};
  proto::FactorySnapshot first;
  auto notes_pm = employee("pm");
  // Both nodes hold an employee "pm" in different projects. Distinct names are the only way to see
  // which of the two the joined roster kept.
  notes_pm.name = "Notes pm";
  first.companies = {project_company(kNotes, {employee("writer"), notes_pm}),
                     org_company(kShop, "shop/hq", {employee("boss")})};
  proto::FactorySnapshot second;
  auto shop_pm = employee("pm");
  shop_pm.name = "Shop pm";
  second.companies = {project_company(kShop, {shop_pm, employee("tester")}),
                      project_company(kNotes, {employee("ghost")}),
                      org_company(kShop, "other/hq", {employee("ghost")})};
  b.nodes = {first, second};

  std::vector<std::string> teams;
  for (const auto& team : list_company_teams(b)) {
    // Showing the first employee next to the team name reveals which node's company was chosen:
    // "Notes:writer" is the first node's, whereas the second node's copy would read "Notes:ghost".
    // Calling front() needs a non-empty list, so each company in this test has at least one
    // employee.
    teams.push_back(team.name + ":" + team.company->company.employees.front().id);
  }
  EXPECT_EQ(teams, (std::vector<std::string>{"Notes:writer", "shop:boss", "Shop:pm"}));

  // Asking for Shop returns the roster shared by all folder projects, so the Notes employees come
  // back with it. The order is writer and pm from the first node, then tester; Shop's own pm is
  // dropped as a repeated id.
  auto roster = load_employee_roster(b, "tester", std::string("Shop"));
  ASSERT_TRUE(roster) << roster.error().message;
  std::vector<std::string> members;
  for (const auto& e : roster->employees) members.push_back(e.id + "=" + e.name);
  EXPECT_EQ(members, (std::vector<std::string>{"writer=Name of writer", "pm=Notes pm",
                                               "tester=Name of tester"}));
}

// Without a team, the employee must be on exactly one roster: "dev" is found on acme, but "pm" is
// on two and the caller has to choose. A team is matched after trimming and without regard to
// case, so " ACME/HQ " works, while employee ids are exact and "PM" is not "pm". Notes and Shop
// count as one roster here, called "folder projects".
TEST(FactoryTeams, RosterThatHoldsTheEmployee) {
  const auto b = board();
  struct Case {
    std::string employee;
    std::optional<std::string> team;
    std::string expected;
  } cases[] = {
      {"dev", std::nullopt, "acme dev,pm"},
      {"pm", std::nullopt, "'pm' is on several teams (acme, folder projects); name one with team"},
      {"pm", " ACME/HQ ", "acme dev,pm"},
      {"pm", "notes", "folder projects pm,tester"},
      {"tester", std::string(kShop), "folder projects pm,tester"},
      {"PM", "acme", "acme has no employee 'PM'"},
      {"ghost", std::nullopt,
       "no employee 'ghost' on any team; `korvel factory team list` shows them"},
      {"pm", "nowhere", "no team named 'nowhere'; `korvel factory team list` shows them"},
  };
  for (const Case& c : cases) {
    auto roster = load_employee_roster(b, c.employee, c.team);
    std::string got;
    if (!roster) {
      got = roster.error().message;
    } else {
      std::vector<std::string> ids;
      for (const auto& e : roster->employees) ids.push_back(e.id);
      // Sorting keeps these cases about who is on the roster. The order itself is checked in the
      // test of one employee per id.
      std::sort(ids.begin(), ids.end());
      got = roster->team + " " + fmt::format("{}", fmt::join(ids, ","));
    }
    EXPECT_EQ(got, c.expected) << c.employee;
  }
  auto broken = board();
  // The roster still lists dev, yet it is refused as a whole. An edit sends back every employee,
  // so one built on a roster that did not load properly could lose people.
  broken.nodes[0].companies[0].company.config_error = "line 3: bad key";
  EXPECT_EQ(load_employee_roster(broken, "dev", std::nullopt).error().message,
            "the roster of acme does not load (line 3: bad key); fix it before changing it");
}

// Reading the arguments only settles their shape: texts are trimmed, the mode ignores case and a
// blank team counts as not given. A negative or fractional max_cards is refused here, but the
// range of 1-20 is checked later, when the duty is applied to a roster. Absent and empty lists
// must stay apart, because an empty one clears labels and an absent one keeps them.
TEST(FactoryTeams, BacklogDutyArguments) {
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({"mode":"off"})", "employee is required"},
      {R"({"employee":" pm ","mode":" PROMOTE ","max_cards":5,"labels":[],"team":" "})",
       "pm - promote 5 [] -"},
      {R"({"employee":"pm"})", "mode is required"},
      {R"({"employee":"pm","mode":"later"})",
       "'later' is not a backlog mode: off, refine or promote"},
      {R"({"employee":"pm","mode":"off","max_cards":2.5})", "max_cards must be a whole number"},
      {R"({"employee":"pm","mode":"off","max_cards":-1})", "max_cards must be a whole number"},
      {R"({"employee":"pm","mode":"off","labels":"docs"})", "labels must be a list of strings"},
      {R"({"employee":"pm","mode":"refine","team":3})", "team must be a string"},
  };
  for (const Case& c : cases) {
    auto args = read_backlog_duty_args(parse(c.args));
    std::string got;
    if (!args) {
      got = args.error().message;
    } else {
      // A dash stands for an argument that was not given, and "[]" for a list given empty. Only
      // promote has its own word because the one case that reads successfully uses it.
      got = args->employee + " " + args->team.value_or("-") + " " +
            (args->mode == BacklogModeArg::Promote ? "promote" : "other") + " " +
            (args->max_cards ? std::to_string(*args->max_cards) : "-") + " " +
            (args->labels ? fmt::format("[{}]", fmt::join(*args->labels, ",")) : "-") + " " +
            (args->skip_labels ? "skip" : "-");
    }
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

TEST(FactoryTeams, BacklogDutyOverTheWholeRoster) {
  EmployeeRoster roster{
      "acme",
      24,
      Scope{Scope::Organization{uuid(kAcct)}},
      {employee("pm"), employee("dev"), employee("watcher", proto::CompanyAutonomy::Observe)}};
  // This gives the later check something to catch: a plain copy of pm would carry the text into
  // the edit.
  roster.employees[0].role_text = "kept out of the edit";
  // The duty dev already has shows what an edit leaves alone. Changing only the mode to promote
  // gives "promote 7 labels=ui skip=wip", and an empty labels list then removes "ui" but keeps the
  // limit and "wip". An employee without a duty, such as pm, starts from 3 cards and no labels.
  roster.employees[1].backlog =
      proto::CompanyBacklogDuty{proto::CompanyBacklogMode::Refine, 7, {"ui"}, {"wip"}};
  // The limits are tried on both sides: 0 and 21 cards fail while 20 passes, and a label of 50
  // characters passes while 51 fails. Labels are trimmed, empty ones dropped and repeats removed
  // without regard to case, so " Docs", "docs", "", "" leave "Docs". Turning a duty off refuses
  // even an empty label list, and it is open to an employee who only observes.
  struct Case {
    std::string employee;
    std::string args;
    std::string expected;
  } cases[] = {
      {"pm", R"({"mode":"promote"})", "promote 3"},
      {"dev", R"({"mode":"promote"})", "promote 7 labels=ui skip=wip"},
      {"dev", R"({"mode":"refine","labels":[]})", "refine 7 skip=wip"},
      {"dev", R"({"mode":"off"})", "off"},
      {"dev", R"({"mode":"off","labels":[]})",
       "mode off turns the duty off; it takes no card limit or labels"},
      {"pm", R"({"mode":"off","max_cards":3})",
       "mode off turns the duty off; it takes no card limit or labels"},
      {"pm",
       R"({"mode":"refine","max_cards":20,"labels":[" Docs","docs","",""],"skip_labels":["x"]})",
       "refine 20 labels=Docs skip=x"},
      {"pm", R"({"mode":"refine","max_cards":0})", "max_cards must be 1-20"},
      {"pm", R"({"mode":"refine","max_cards":21})", "max_cards must be 1-20"},
      {"pm", R"({"mode":"refine","labels":["a,b"]})",
       "a backlog label is 1-50 characters without commas, not 'a,b'"},
      {"pm", R"({"mode":"refine","labels":[")" + std::string(51, 'x') + R"("]})",
       "a backlog label is 1-50 characters without commas, not '" + std::string(51, 'x') + "'"},
      {"pm", R"({"mode":"refine","labels":[")" + std::string(50, 'x') + R"("]})",
       "refine 3 labels=" + std::string(50, 'x')},
      {"watcher", R"({"mode":"refine"})",
       "watcher only observes; give it propose or act autonomy before a backlog duty"},
      {"watcher", R"({"mode":"off"})", "off"},
      {"nobody", R"({"mode":"off"})", "acme has no employee 'nobody'"},
  };
  for (const Case& c : cases) {
    // Each case leaves the employee out of its arguments, so one is spliced in after the opening
    // brace: {"mode":"off"} becomes {"employee":"x","mode":"off"}. This needs at least one member
    // in each case, or a comma would be left hanging. "x" is not on the roster, which shows that
    // the edit goes by the employee passed to it and not by the one in the arguments.
    auto args = read_backlog_duty_args(parse(R"({"employee":"x",)" + c.args.substr(1)));
    ASSERT_TRUE(args) << c.args;
    auto edit = roster_edit_with_backlog_duty(roster, c.employee, *args);
    EXPECT_EQ(edit ? backlog_duty_summary(edit->duty) : edit.error().message, c.expected)
        << c.employee << " " << c.args;
    // A refused edit holds no roster, so the checks below apply only to the cases that succeed.
    if (!edit) continue;
    // Every employee goes back whole, without the role text that would replace a role file.
    ASSERT_EQ(edit->roster.employees.size(), 3u);
    EXPECT_EQ(edit->roster.channel_hours, 24u);
    // The size assertion above ends the test on a mismatch, so indexing up to 3 stays within the
    // list. Comparing ids position by position also requires the edit to keep the roster's order.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(edit->roster.employees[i].id, roster.employees[i].id);
      EXPECT_FALSE(edit->roster.employees[i].role_text);
      // Only the named employee's duty may change. Editing pm, for instance, must leave dev's
      // limit of 7 and both of its label lists as they were.
      if (roster.employees[i].id != c.employee) {
        EXPECT_EQ(edit->roster.employees[i].backlog, roster.employees[i].backlog);
      }
    }
  }
}

// Folds success and failure into one string, so that a table row can expect either an error
// message or the summary followed by the exact JSON sent, as in "dev on acme {...}".
std::string request_text(const Result<TeamRequest>& request) {
  if (!request) return request.error().message;
  std::string text;
  codec::append_json_text(text, request->message);
  return request->summary + " " + text;
}

// The team is worked out from whatever the call gives. Waking dev fits acme alone, waking pm fits
// acme and Notes and must be narrowed, and a pause or a message to "*" fits every team. Project
// names lead to the owning team, so "Site" means acme, but "folder projects" is only a roster's
// label and no team. Unlike the backlog mode, an action is matched with its case, so "Wake" is
// unknown.
TEST(FactoryTeams, OwnerRequests) {
  const auto b = board();
  struct Case {
    std::string tool;
    std::string args;
    std::string expected;
  } cases[] = {
      {"korvel_factory_team_action", R"({"action":"wake","employee":"dev"})",
       R"(dev on acme {"type":"company_owner_action","scope":{"kind":"organization","account_id":"acc00000-0000-4000-8000-000000000001"},"action":{"type":"wake_now","employee_id":"dev"},"request_id":"r"})"},
      {"korvel_factory_team_action", R"({"action":"pause","team":"shop"})",
       R"(Shop {"type":"company_owner_action","scope":{"kind":"project","project_id":"22222222-2222-4222-8222-222222222222"},"action":{"type":"pause"},"request_id":"r"})"},
      {"korvel_factory_team_action", R"({"action":"pause"})",
       "several teams fit (acme, Notes, Shop); name one with team"},
      {"korvel_factory_team_action", R"({"action":"resume","employee":"dev"})",
       "employee is only for wake; resume acts on the whole team"},
      {"korvel_factory_team_action", R"({"action":"Wake","employee":"dev"})",
       "unknown action 'Wake': use wake, pause or resume"},
      {"korvel_factory_team_action", R"({"action":"wake"})", "wake needs employee"},
      {"korvel_factory_team_action", R"({})", "action is required"},
      {"korvel_factory_team_action", R"({"action":"wake","employee":"pm"})",
       "several teams fit (acme, Notes); name one with team"},
      {"korvel_factory_team_action", R"({"action":"pause","team":"folder projects"})",
       "no team named 'folder projects'; `korvel factory team list` shows them"},
      {"korvel_factory_team_message", R"({"to":"*","text":" hello ","team":"Site"})",
       R"(to everyone on acme {"type":"send_company_message","scope":{"kind":"organization","account_id":"acc00000-0000-4000-8000-000000000001"},"about_project":null,"to":"*","text":"hello","request_id":"r"})"},
      {"korvel_factory_team_message", R"({"to":"*","text":"hi"})",
       "several teams fit (acme, Notes, Shop); name one with team"},
      {"korvel_factory_team_message", R"({"to":"dev","text":"hi","about_project":"site"})",
       R"(to dev on acme {"type":"send_company_message","scope":{"kind":"organization","account_id":"acc00000-0000-4000-8000-000000000001"},"about_project":"11111111-1111-4111-8111-111111111111","to":"dev","text":"hi","request_id":"r"})"},
      {"korvel_factory_team_message", R"({"to":"dev","text":"hi","about_project":"Notes"})",
       "Notes is not a project of acme"},
      {"korvel_factory_team_message",
       R"({"to":"pm","text":"hi","team":"Notes","about_project":"Shop"})",
       "the Notes team only takes messages about its own project"},
      {"korvel_factory_team_message", R"({"to":"nobody","text":"hi","team":"acme"})",
       "acme has no employee 'nobody'"},
      {"korvel_factory_team_message", R"({"to":"dev"})", "text is required"},
      {"korvel_factory_team_message",
       R"({"to":"dev","text":" )" + std::string(8000, 'x') + R"( "})", "to dev on acme"},
      {"korvel_factory_team_message", R"({"to":"dev","text":")" + std::string(8001, 'x') + R"("})",
       "the message is longer than 8000 characters"},
      {"korvel_factory_team", R"({"team":3})", "team must be a string"},
      {"korvel_factory_team", R"({})", "not a team tool: korvel_factory_team"},
  };
  for (const Case& c : cases) {
    std::string got = request_text(team_request_from_tool_args(b, c.tool, parse(c.args), "r"));
    // The case with 8000 characters and a blank on each side succeeds because the text is trimmed
    // before it is measured. Its JSON would be too long to write out, so only the summary is
    // compared.
    if (c.expected == "to dev on acme") got = got.substr(0, c.expected.size());
    // The arguments are cut to 80 characters to keep the 8000-character messages out of a failure
    // report.
    EXPECT_EQ(got, c.expected) << c.args.substr(0, 80);
  }
  // With no team at all, the answer is a message of its own, not the "several teams fit" text with
  // an empty list.
  EXPECT_EQ(
      request_text(team_request_from_tool_args(proto::FactoryBoard{}, "korvel_factory_team_action",
                                               parse(R"({"action":"pause"})"), "r")),
      "no company or project team; the owner starts one in the Factory view");
}

TEST(FactoryTeams, TeamJson) {
  auto b = board();
  // Index 2 is Shop in the first node, and it is also third in the resulting list because teams
  // follow the companies' order. This must be a reference, since the changes have to reach the
  // board that is listed below.
  auto& shop = b.nodes[0].companies[2].company;
  // The flag does not hide the employees: the expected JSON shows it as true next to the full
  // tester entry.
  shop.roster_missing = true;
  shop.employees[0].wake = "0 9 * * *";
  shop.employees[0].backlog =
      proto::CompanyBacklogDuty{proto::CompanyBacklogMode::Promote, 3, {"docs"}, {}};
  shop.employees[0].repos = {"acme/site"};
  const json::Array teams = factory_teams_json_list(b);
  ASSERT_EQ(teams.size(), 3u);
  EXPECT_EQ(
      json::to_compact(teams[2]),
      R"({"config_error":null,"employees":[{"autonomy":"observe","backlog":{"labels":["docs"],"max_cards":3,"mode":"promote","skip_labels":[]},"id":"tester","name":"Name of tester","repos":["acme/site"],"state":"sleeping","wake":"0 9 * * *"}],"kind":"project","paused":false,"roster_missing":true,"team":"Shop"})");
  // The first 61 characters end right after the "backlog" key, so this checks that the key is
  // present for an employee without a duty and leaves its value open.
  EXPECT_EQ(json::to_compact(teams[0]).substr(0, 61),
            R"({"config_error":null,"employees":[{"autonomy":"act","backlog")");
  EXPECT_TRUE(factory_teams_json_list(proto::FactoryBoard{}).empty());
}

}  // namespace
}  // namespace korvel::factory
