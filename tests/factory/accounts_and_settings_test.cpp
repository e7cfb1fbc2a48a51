// GitHub accounts picked by name or id, and the argument objects that change a factory project
// or an account: the patch a project gets, the repository creation it asks for first, and the
// edited account.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/factory/github_accounts.h"
#include "client/factory/project_settings.h"
#include "client/mcp/families/factory_project.h"
#include "protocol/codec/json_io.h"
#include "protocol/messages.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

// An account edit as the account update tool reads it from a call's arguments.
Result<proto::GithubAccountConfig> github_account_settings_from_tool_args(
    const json::Value& arguments, const proto::GithubAccountConfig& account) {
  // The result is a whole account, not a patch: what the arguments leave out is taken from
  // `account`.
  return mcp::github_account_settings_from_arguments(arguments, account);
}

// A project change as the project update tool reads it from a call's arguments.
Result<proto::FactoryProjectPatch> factory_project_settings_from_tool_args(
    const json::Value& arguments, const proto::FactoryProject& project,
    const proto::ClusterInfo& cluster, const std::vector<proto::Project>& workspaces) {
  // The project decides which settings are allowed and supplies the parts of a delivery that are
  // not named. The cluster turns a runner's name into a node id, and the workspaces do the same
  // for a workspace's name.
  return mcp::factory_project_patch_from_arguments(arguments, project, cluster, workspaces);
}

// The repository creation the project create tool reads from a call's arguments.
Result<std::optional<proto::client_message::InspectFactoryProject>>
factory_create_repo_from_tool_args(const json::Value& arguments,
                                   const proto::FactoryProjectSource& source,
                                   std::string request_id) {
  // There are three outcomes: a refusal, an empty optional when no repository is to be created, or
  // the request carrying `request_id`.
  return mcp::repository_creation_from_arguments(arguments, source, std::move(request_id));
}

using namespace testing;
using Purpose = proto::ForgeAccountPurpose;

// Brings a result down to one text, the refusal's message or the value as JSON, so that a table
// can hold both in one column. The causes of an error are not compared.
template <class T>
std::string outcome(const Result<T>& result) {
  if (!result) return result.error().message;
  std::string text;
  codec::append_json_text(text, *result);
  return text;
}

// The defaults make a valid factory account, which needs an org. Tests of a missing org pass
// std::nullopt themselves.
proto::GithubAccountConfig account(std::string_view id, std::string name,
                                   Purpose purpose = Purpose::Factory,
                                   std::optional<std::string> org = "acme") {
  proto::GithubAccountConfig out;
  out.id = uuid(id);
  out.name = std::move(name);
  out.purpose = purpose;
  out.org = std::move(org);
  return out;
}

// The refs are pointers to accounts, so the names are copied out to be compared as plain texts, in
// the order the picker gave them.
std::vector<std::string> names(const AccountRefs& refs) {
  std::vector<std::string> out;
  for (const auto* a : refs) out.push_back(a->name);
  return out;
}

// The ids differ from their first digit on, so a short prefix picks one of them. The start of kA,
// 3f2a, is also used as an account name below.
constexpr std::string_view kA = "3f2a0000-0000-4000-8000-000000000001";
constexpr std::string_view kB = "4b000000-0000-4000-8000-000000000002";
constexpr std::string_view kC = "5c000000-0000-4000-8000-000000000003";

TEST(GithubAccountPickers, SelectionsByNameIdPrefixAndPurpose) {
  const std::vector<proto::GithubAccountConfig> accounts = {account(kA, "Main"),
                                                            account(kB, "3F2A", Purpose::Browse),
                                                            account(kC, "Side", Purpose::Both)};
  // One text finds both accounts: `Main` by the start of its id and `3F2A` by its name, with case
  // ignored. The result keeps the order of the list.
  EXPECT_EQ(names(accounts_matching(accounts, "3f2a")), (std::vector<std::string>{"Main", "3F2A"}));
  // An empty text matches every account, so callers that want a single one must deal with several.
  EXPECT_EQ(names(accounts_matching(accounts, "")).size(), 3u);
  // An account for both purposes counts as a factory account; one for browsing does not.
  EXPECT_EQ(names(factory_accounts(accounts)), (std::vector<std::string>{"Main", "Side"}));
  // Spaces around the name and its case do not matter.
  EXPECT_EQ(names(accounts_named(accounts, "  main ")), (std::vector<std::string>{"Main"}));
}

TEST(GithubAccountPickers, ReferencesToIds) {
  // The first two names differ only in case, so `ACME` fits both and cannot be resolved by name.
  const std::vector<proto::GithubAccountConfig> accounts = {
      account(kA, "Acme"), account(kB, "acme"), account(kC, "Side")};
  // A reference is a name, trimmed and compared without case, or a full id, which may stand in
  // braces. An id is passed on even when no account in the list has it, as the one starting with
  // 99999999 shows.
  struct Case {
    std::vector<std::string> refs;
    std::string expected;
  } cases[] = {
      {{" side ", "{99999999-0000-4000-8000-000000000009}"},
       R"(["5c000000-0000-4000-8000-000000000003","99999999-0000-4000-8000-000000000009"])"},
      {{"ACME"}, "more than one account is named 'ACME'; pass its id"},
      {{" nobody "}, "no GitHub account named ' nobody '; pass the account id"},
      {{"Side", "nobody", "ACME"}, "no GitHub account named 'nobody'; pass the account id"},
      {{}, "[]"},
  };
  // The references are resolved in order and the first failure is reported: `Side` resolves, then
  // `nobody` stops the reading before the ambiguous `ACME` is reached. The message quotes the
  // reference with its spaces.
  for (const Case& c : cases) EXPECT_EQ(outcome(resolve_account_ids(accounts, c.refs)), c.expected);
}

TEST(GithubAccountPickers, FindExactlyOne) {
  const std::vector<proto::GithubAccountConfig> one = {account(kA, "Main")};
  const std::vector<proto::GithubAccountConfig> two = {account(kA, "Main"), account(kB, "Side")};
  // The result holds a reference to the account that must itself be dereferenced, hence the two
  // steps to the name.
  const auto name = [](const auto& r) { return r ? (*r)->name : r.error().message; };
  EXPECT_EQ(name(find_github_account(two, "  MAIN ")), "Main");
  // No account has this name; it is the start of kB's id, matched without regard to case.
  EXPECT_EQ(name(find_github_account(two, "4B00")), "Side");
  // An empty text matches everything, which is enough when there is one account and ambiguous when
  // there are two.
  EXPECT_EQ(name(find_github_account(one, "")), "Main");
  EXPECT_EQ(name(find_github_account(two, "")), "'' matches several GitHub accounts: use the id");
  // The message shows the text as it was searched for, trimmed and lower-cased, whereas resolving
  // references quotes it as given.
  EXPECT_EQ(name(find_github_account(two, " Nope ")),
            "no GitHub account matches 'nope' (see korvel github accounts)");
}

// The fixture's folder project keeps the default delivery; here the test chooses the one that a
// change starts from.
proto::FactoryProject folder_delivering(proto::FactoryDelivery delivery) {
  proto::FactoryProject project = folder_project(kA, "Shop");
  project.delivery = std::move(delivery);
  return project;
}

// A cluster of two nodes, this one `alpha` and its peer `beta`. `gamma` is in neither place, so it
// serves as the unknown runner.
proto::ClusterInfo cluster() {
  proto::ClusterInfo out;
  out.node_id = uuid("90de0000-0000-4000-8000-000000000001");
  out.display_name = "alpha";
  out.peers = {node("90de0000-0000-4000-8000-000000000002", "beta")};
  return out;
}

std::vector<proto::Project> workspaces() {
  proto::Project site;
  // This id appears in the patch as `korvel_project_id` when the workspace is named `site`.
  site.id = uuid("77770000-0000-4000-8000-000000000001");
  site.name = "site";
  return {site};
}

// A patch holds only the settings that change, but a delivery is written whole, so its unnamed
// parts come from the project.
TEST(FactoryProjectSettings, PatchFromArguments) {
  using D = proto::FactoryDelivery;
  // This delivery has no target, so adding a push remote fills in `main`.
  const auto pull = folder_delivering(D{D::PullRequest{}});
  // Here a new target keeps the remote `origin`, and an empty remote keeps the target `develop`
  // but turns the delivery into a local branch.
  const auto push = folder_delivering(D{D::PushBranch{"origin", "develop"}});
  // `fork` chooses between the two kinds of pull request and is refused for a folder project, even
  // as false. Target and push_remote are refused the other way round.
  const auto forge = forge_project(kB, "Site");
  // Blank means different things by setting. It counts as left out for name, autonomy and target,
  // but an empty workspace sends null, an empty run_as sends an empty text, and an empty
  // push_remote is a change of its own. Words are trimmed and read without case, with `-` taken as
  // `_`: `  Full-Auto ` becomes `full_auto`. A whole number may be 0, but a negative, a fraction,
  // a quoted number or 4294967296, one more than 32 bits hold, is refused.
  struct Case {
    const proto::FactoryProject* project;
    std::string args;
    // The patch as JSON, or the message of the refusal.
    std::string expected;
  } cases[] = {
      {&pull, R"({"push_remote":"origin"})",
       R"({"delivery":{"kind":"push_branch","remote":"origin","target":"main"}})"},
      {&push, R"({"target":"release"})",
       R"({"delivery":{"kind":"push_branch","remote":"origin","target":"release"}})"},
      {&push, R"({"push_remote":""})",
       R"({"delivery":{"kind":"local_branch","target":"develop"}})"},
      {&forge, R"({"fork":true})", R"({"delivery":{"kind":"fork_pull_request"}})"},
      {&forge, R"({"runner":"beta","fork":false})",
       R"({"runner_node_id":"90de0000-0000-4000-8000-000000000002","delivery":{"kind":"pull_request"}})"},
      {&pull, R"({"autonomy":"  Full-Auto ","plan_tier":"T2","wip_limit":0})",
       R"({"autonomy":"full_auto","wip_limit":0,"auto_approve_plan_tier":"t2"})"},
      {&pull, R"({"autonomy":""})", "name at least one setting to change"},
      {&pull, R"({"autonomy":" Sometimes "})",
       "autonomy must be one of manual, auto or full_auto, not 'Sometimes'"},
      {&pull, R"({"merge_tier":"t9"})", "merge_tier must be one of t0 or t1, not 't9'"},
      {&pull, R"({"wip_limit":-1})", "wip_limit must be a whole number"},
      {&pull, R"({"wip_limit":2.5})", "wip_limit must be a whole number"},
      {&pull, R"({"weight":4294967296})", "weight must be a whole number"},
      {&pull, R"({"weight":"3"})", "weight must be a whole number"},
      {&pull, R"({"workspace":""})", R"({"korvel_project_id":null})"},
      {&pull, R"({"workspace":"site","run_as":"","ops_user":" deploy "})",
       R"({"run_as_user":"","ops_user":"deploy","korvel_project_id":"77770000-0000-4000-8000-000000000001"})"},
      {&pull, R"({"workspace":"nope"})", "no workspace named `nope`"},
      {&pull, R"({"name":"  "})", "name at least one setting to change"},
      {&pull, R"({"fork":false})", "fork is for forge projects"},
      {&forge, R"({"push_remote":""})", "target and push_remote are for folder projects"},
      {&forge, R"({"target":" "})", "name at least one setting to change"},
      {&pull, R"({"runner":"beta"})", "a folder project runs on its folder's node"},
      {&pull, R"({"runner":"gamma"})", "no node named gamma in this cluster"},
      {&pull, R"({"paused":"yes"})", "paused must be true or false"},
      {&pull, R"({"name":7})", "name must be a string"},
  };
  // A runner's name is looked up before the kind of project is judged: for the same folder project
  // `gamma` is an unknown node, while the known `beta` is refused because the folder fixes the
  // node.
  const auto nodes = cluster();
  const auto spaces = workspaces();
  for (const Case& c : cases) {
    EXPECT_EQ(
        outcome(factory_project_settings_from_tool_args(parse(c.args), *c.project, nodes, spaces)),
        c.expected)
        << c.args;
  }
}

TEST(FactoryProjectSettings, RepositoryCreation) {
  using S = proto::FactoryProjectSource;
  // Only this kind of source names an account and a repository, which the request repeats; a
  // folder source is refused as soon as creation is asked for.
  const S forge{S::Forge{uuid(kA), "acme/new"}};
  const S folder{S::Folder{uuid(kA), "/srv/x", std::nullopt}};
  // A description without create_repo is refused only if it has text; a blank one counts as left
  // out. With create_repo it is trimmed, and a missing one is sent as null.
  struct Case {
    const S* source;
    std::string args;
    std::string expected;
  } cases[] = {
      {&forge, R"({"create_repo":true,"description":" A shop "})",
       R"({"source":{"kind":"forge","account_id":"3f2a0000-0000-4000-8000-000000000001","repo":"acme/new"},"prepare":{"kind":"create_repo","description":"A shop"},"request_id":"r1"})"},
      {&forge, R"({"create_repo":true})",
       R"({"source":{"kind":"forge","account_id":"3f2a0000-0000-4000-8000-000000000001","repo":"acme/new"},"prepare":{"kind":"create_repo","description":null},"request_id":"r1"})"},
      {&forge, R"({})", "null"},
      {&forge, R"({"description":"x"})", "description is for create_repo"},
      {&forge, R"({"create_repo":false,"description":" "})", "null"},
      {&folder, R"({"create_repo":true})",
       "create_repo needs repo: only a factory account creates repositories"},
      {&forge, R"({"create_repo":"yes"})", "create_repo must be true or false"},
  };
  for (const Case& c : cases) {
    auto request = factory_create_repo_from_tool_args(parse(c.args), *c.source, "r1");
    // `null` stands for a call that succeeded and asks for no repository, as distinct from a
    // refusal, whose message is compared.
    std::string got = request ? "null" : request.error().message;
    if (request && *request) {
      got.clear();
      // The request is written inside the message envelope, which puts `type` first. Cutting at
      // the first comma relies on that order and on a type name without a comma.
      codec::append_json_text(got, proto::ClientMessage{**request});
      got = "{" + got.substr(got.find(',') + 1);  // without the "type" the envelope writes
    }
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

TEST(FactoryProjectSettings, AccountEdits) {
  // An account for browsing may lack an org, so changing its purpose to factory fails until the
  // same call also gives one. The rule is applied to the edited account, not to the stored one.
  const auto main = account(kA, "Main", Purpose::Browse, std::nullopt);
  // This one starts out valid, so an empty org is refused because it would leave a factory account
  // without any.
  const auto factory_one = account(kA, "Main", Purpose::Factory, "acme");
  // Repeating the current name changes nothing and is refused just like a blank one. The part
  // after `korvel-factory-` must not be empty, start or end with a hyphen, or hold capitals.
  // Length counts too: 17 letters after that 15-character prefix make 32 characters, and the name
  // is refused though each letter is allowed.
  struct Case {
    const proto::GithubAccountConfig* current;
    std::string args;
    std::string expected;  // the edited fields, or the refusal
  } cases[] = {
      {&main, R"({"name":"Main"})", "name at least one setting to change"},
      {&main, R"({"name":""})", "name at least one setting to change"},
      {&main, R"({"purpose":"factory"})",
       "a factory account needs org, the organization or user it works in"},
      {&main, R"({"purpose":" Both ","org":"acme"})", "both acme"},
      {&main, R"({"purpose":"everything"})",
       "purpose must be one of browse, factory or both, not 'everything'"},
      {&factory_one, R"({"org":""})",
       "a factory account needs org, the organization or user it works in"},
      {&factory_one, R"({"owner_kind":"USER","company_repo":" hq2 "})", "factory acme user hq2"},
      {&factory_one, R"({"company_repo":"acme/hq"})",
       "company_repo is a repository name inside the account's organization, without the owner"},
      {&factory_one, R"({"company_run_as":"korvel-factory-a"})", "factory acme korvel-factory-a"},
      {&factory_one, R"({"company_run_as":"korvel-factory"})", "factory acme korvel-factory"},
      {&factory_one, R"({"company_run_as":"korvel-factory-"})",
       "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"},
      {&factory_one, R"({"company_run_as":"korvel-factory--a"})",
       "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"},
      {&factory_one, R"({"company_run_as":"korvel-factory-a-"})",
       "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"},
      {&factory_one, R"({"company_run_as":"korvel-factory-abcdefghijklmnopq"})",
       "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"},
      {&factory_one, R"({"company_run_as":"korvel-factory-Ann"})",
       "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"},
  };
  for (const Case& c : cases) {
    // Each row starts again from its own unchanged account, as the edit returns a new one; no row
    // sees the edits of another.
    auto edited = github_account_settings_from_tool_args(parse(c.args), *c.current);
    std::string got;
    if (!edited) {
      got = edited.error().message;
    } else {
      // An enum is written as a quoted JSON word, and this takes off the quotes: `"both"` has 6
      // characters, of which the middle 4 are kept.
      const auto word = [](const auto& v) {
        std::string t;
        codec::append_json_text(t, v);
        return t.substr(1, t.size() - 2);
      };
      // The summary is purpose, then org or `-`, then whichever of the remaining fields are set,
      // for example `factory acme user hq2`.
      got = word(edited->purpose) + " " + edited->org.value_or("-");
      // Only the user kind leaves a word, so in this summary any other kind looks the same as
      // none.
      if (edited->owner_kind == proto::GithubOwnerKind::User) got += " user";
      if (edited->company_repo) got += " " + *edited->company_repo;
      if (edited->company_run_as) got += " " + *edited->company_run_as;
    }
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

}  // namespace
}  // namespace korvel::factory
