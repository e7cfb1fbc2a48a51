// A new factory project from the create tool's arguments over a small board, cluster and account
// list; its JSON view; and the judgement of the node's answer to a repository creation.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/factory/project_args.h"
#include "client/mcp/families/factory_project.h"
#include "protocol/codec/json_io.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

// A new project as the project create tool reads it from a call's arguments.
Result<proto::FactoryProject> factory_project_from_tool_args(
    const json::Value& arguments, const FactoryProjectToolContext& context, json::Uuid id,
    json::Timestamp now) {
  // The id and the time come from the caller, so a test can compare the whole project with fixed
  // text.
  return mcp::factory_project_from_arguments(arguments, context, id, now);
}

using namespace testing;
using Purpose = proto::ForgeAccountPurpose;

constexpr std::string_view kNode = "90de0000-0000-4000-8000-000000000001";
constexpr std::string_view kPeer = "90de0000-0000-4000-8000-000000000002";
constexpr std::string_view kAcct = "acc00000-0000-4000-8000-000000000001";
constexpr std::string_view kBrowse = "acc00000-0000-4000-8000-000000000002";
constexpr std::string_view kNew = "99990000-0000-4000-8000-000000000009";

// The purpose decides whether an account can be picked without being named; the cases below differ
// mainly in that.
proto::GithubAccountConfig account(std::string_view id, std::string name, Purpose purpose) {
  proto::GithubAccountConfig out;
  out.id = uuid(id);
  out.name = std::move(name);
  out.purpose = purpose;
  out.host_node_id = uuid(kPeer);
  return out;
}

// The board holds one live forge project and one removed folder project, so a case can run into a
// repository that is taken or a folder that has become free again. The accounts are all that
// differs between contexts.
FactoryProjectToolContext context(std::vector<proto::GithubAccountConfig> accounts) {
  FactoryProjectToolContext out;
  out.cluster.node_id = uuid(kNode);
  out.cluster.display_name = "alpha";
  out.cluster.peers = {node(kPeer, "beta")};
  out.accounts = std::move(accounts);
  auto existing = forge_project("11111111-1111-4111-8111-111111111111", "Site", "acme/site");
  // The existing project gets the same account as the new ones, so that acme/site through that
  // account is already taken. std::get throws if the fixture's project is not a forge project.
  std::get<proto::FactoryProjectSource::Forge>(existing.source.value).account_id = uuid(kAcct);
  auto gone = folder_project("22222222-2222-4222-8222-222222222222", "Old");
  // The whole folder source is replaced: node, path and no subdirectory.
  std::get<proto::FactoryProjectSource::Folder>(gone.source.value) = {uuid(kNode), "/srv/old",
                                                                      std::nullopt};
  // A removed project does not hold on to its folder, so a new project for /srv/old is accepted.
  gone.removed = true;
  out.board.projects = {existing, gone};
  return out;
}

// The parts of the new project a case looks at, or the refusal.
std::string made(const json::Value& args, const FactoryProjectToolContext& ctx) {
  auto project = factory_project_from_tool_args(args, ctx, uuid(kNew), json::Timestamp{1, 0});
  // Refusals share the return type with results, which lets a single table hold both kinds of
  // case.
  if (!project) return project.error().message;
  std::string source, delivery;
  codec::append_json_text(source, project->source);
  codec::append_json_text(delivery, project->delivery);
  // The three values at the end are the limit on work in progress, the weight and the paused flag,
  // so "1/1/false" is what a project gets when the arguments set none of them.
  return fmt::format("{} {} {} runner={} as={} {}/{}/{}", project->name, source, delivery,
                     json::to_string(project->runner.node_id).substr(0, 8),
                     project->runner.run_as_user.value_or("-"), project->wip_limit, project->weight,
                     project->paused);
}

TEST(FactoryProjectArgs, NewProjects) {
  // The cases keep pointers to these contexts, so they must be declared before the table and
  // outlive it.
  const auto one = context(
      {account(kAcct, "Main", Purpose::Factory), account(kBrowse, "Look", Purpose::Browse)});
  // An account for both purposes counts as a factory account, so this context has two candidates
  // and a repo without an account is refused as ambiguous.
  const auto two =
      context({account(kAcct, "Main", Purpose::Both), account(kBrowse, "Look", Purpose::Factory)});
  // A browse account is not chosen by itself, yet naming it works: "look" finds Look whatever the
  // letter case.
  const auto browse_only = context({account(kBrowse, "Look", Purpose::Browse)});
  // The rows cover forge projects first, then folder projects, then calls that name both sources
  // or neither. A blank repo or account counts as not given, so a blank repo beside a folder makes
  // a folder project.
  struct Case {
    const FactoryProjectToolContext* ctx;
    std::string args;
    // An argument meant for the other kind of project is refused for being there, whatever its
    // value: "fork":false fails for a folder, and "node":7 fails for a repo with the folder
    // message instead of a type error. A runner is not looked up for a folder project, so
    // "nowhere" passes there.
    std::string expected;
  } cases[] = {
      {&one, R"({"repo":" acme/shop "})",
       R"(shop {"kind":"forge","account_id":"acc00000-0000-4000-8000-000000000001","repo":"acme/shop"} {"kind":"pull_request"} runner=90de0000 as=- 1/1/false)"},
      {&one,
       R"({"repo":"acme/shop","fork":true,"runner":"alpha","name":" Shop ","wip_limit":1000,"weight":0})",
       R"(Shop {"kind":"forge","account_id":"acc00000-0000-4000-8000-000000000001","repo":"acme/shop"} {"kind":"fork_pull_request"} runner=90de0000 as=- 1000/0/false)"},
      {&browse_only, R"({"repo":"acme/shop","account":"look"})",
       R"(shop {"kind":"forge","account_id":"acc00000-0000-4000-8000-000000000002","repo":"acme/shop"} {"kind":"pull_request"} runner=90de0000 as=- 1/1/false)"},
      {&one, R"({"repo":"shop"})", "repo must be owner/name"},
      {&two, R"({"repo":"acme/shop"})",
       "several GitHub accounts work for the factory: name one with account"},
      {&browse_only, R"({"repo":"acme/shop"})",
       "no GitHub account is set up for the factory; add one in the app under Settings > GitHub"},
      {&one, R"({"repo":"acme/shop","target":""})", "target is for folder projects"},
      {&one, R"({"repo":"acme/shop","node":7})", "node is for folder projects"},
      {&one, R"({"repo":"acme/site"})",
       "acme/site already has a project: Site (11111111-1111-4111-8111-111111111111)"},
      {&one, R"({"repo":" ","folder":"/srv/shop/"})",
       R"(shop {"kind":"folder","node_id":"90de0000-0000-4000-8000-000000000001","path":"/srv/shop/","subdir":null} {"kind":"local_branch","target":"main"} runner=90de0000 as=- 1/1/false)"},
      {&one,
       R"({"folder":"C:\\work\\shop\\","node":"beta","push_remote":"origin","target":"dev","subdir":"app","run_as":"korvel-factory-ann","runner":"nowhere"})",
       R"(shop {"kind":"folder","node_id":"90de0000-0000-4000-8000-000000000002","path":"C:\\work\\shop\\","subdir":"app"} {"kind":"push_branch","remote":"origin","target":"dev"} runner=90de0000 as=korvel-factory-ann 1/1/false)"},
      {&one, R"({"folder":"/srv/old"})",
       R"(old {"kind":"folder","node_id":"90de0000-0000-4000-8000-000000000001","path":"/srv/old","subdir":null} {"kind":"local_branch","target":"main"} runner=90de0000 as=- 1/1/false)"},
      {&one, R"({"folder":"/srv/x","fork":false})", "account and fork are for forge projects"},
      {&one, R"({"folder":"/srv/x","account":"Main"})", "account and fork are for forge projects"},
      {&one, R"({"folder":"/srv/x","account":" "})",
       R"(x {"kind":"folder","node_id":"90de0000-0000-4000-8000-000000000001","path":"/srv/x","subdir":null} {"kind":"local_branch","target":"main"} runner=90de0000 as=- 1/1/false)"},
      {&one, R"({"folder":"/srv/x","node":"gamma"})", "no node named gamma in this cluster"},
      {&one, R"({"folder":"/srv/x","wip_limit":2.5})", "wip_limit must be a whole number"},
      {&one, R"({"folder":"/srv/x","repo":"acme/x"})",
       "name either repo (a forge project) or folder (a folder project), not both"},
      {&one, R"({"repo":" "})",
       "name repo (owner/name of a factory account's repository) or folder (a git checkout on a "
       "node)"},
      {&one, R"([1])",
       "name repo (owner/name of a factory account's repository) or folder (a git checkout on a "
       "node)"},
  };
  // The arguments are printed on a mismatch, since the rows have no names.
  for (const Case& c : cases) EXPECT_EQ(made(parse(c.args), *c.ctx), c.expected) << c.args;
}

TEST(FactoryProjectArgs, DefaultsAndView) {
  const auto ctx = context({account(kAcct, "Main", Purpose::Factory)});
  // Tiers are read without regard to case: "T2" here is written "t2" in the view.
  auto project = factory_project_from_tool_args(
      parse(R"({"folder":"/srv/x","plan_tier":"T2","autonomy":"auto","lite":true})"), ctx,
      uuid(kNew), json::Timestamp{1, 0});
  ASSERT_TRUE(project);
  EXPECT_EQ(project->auto_approve_plan_tier, proto::FactoryTier::T2);
  // Setting autonomy to auto does not raise the merge tier, which stays at T0 unless it is given.
  EXPECT_EQ(project->auto_merge_tier, proto::FactoryTier::T0);
  // A new project takes both times from the one now passed in.
  EXPECT_EQ(project->created_at, project->updated_at);
  // The dry run is added by hand after creation, with a text that must not turn up in the view;
  // just its time and outcome do.
  project->dry_run = proto::FactoryDryRun{true, "the tail is not shown", json::Timestamp{2, 0}};
  // The raw string needs the json delimiter because "(session user)" is followed by a quote, which
  // would end a plain raw string. That text stands in runs_as when no user was given.
  EXPECT_EQ(
      json::to_compact(factory_project_json(*project)),
      R"json({"autonomy":"auto","delivery":{"kind":"local_branch","target":"main"},"dry_run":{"at":"1970-01-01T00:00:02Z","ok":true},"id":"99990000-0000-4000-8000-000000000009","lite":true,"merge_tier":"t0","name":"x","ops_user":null,"own_user_ack":false,"paused":false,"plan_tier":"t2","runner_node_id":"90de0000-0000-4000-8000-000000000001","runs_as":"(session user)","source":{"kind":"folder","node_id":"90de0000-0000-4000-8000-000000000001","path":"/srv/x","subdir":null},"weight":1,"wip_limit":1,"workspace_id":null})json");
}

TEST(FactoryProjectArgs, RepositoryCreationReply) {
  const auto judged = [](std::string_view text) {
    // The reply goes through the real message codec, so the cases also check that these texts
    // decode to the message types being judged.
    auto message = codec::read_from_json_value<ServerMessage>(*json::parse_value(text));
    EXPECT_TRUE(message) << text;
    auto status = check_repository_creation_reply(*message);
    return status ? std::string("ok") : status.error().message;
  };
  EXPECT_EQ(judged(R"({"type":"factory_inspection","request_id":"r","ok":true})"), "ok");
  // A failed inspection without a message gets a general text; the next case shows that the node's
  // own message is passed on unchanged.
  EXPECT_EQ(judged(R"({"type":"factory_inspection","request_id":"r","ok":false})"),
            "the repository could not be created");
  EXPECT_EQ(
      judged(R"({"type":"factory_inspection","request_id":"r","ok":false,"message":"taken"})"),
      "taken");
  // An error reply is a different message type from a failed inspection, and its text is marked
  // with "error: ".
  EXPECT_EQ(judged(R"({"type":"error","message":"no"})"), "error: no");
  // A well-formed message of an unrelated type is a failure too, not a success by default.
  EXPECT_EQ(judged(R"({"type":"factory_shares","shares":[]})"),
            "unexpected response to a repository creation");
}

}  // namespace
}  // namespace korvel::factory
