// Names people and agents type for factory things, resolved against small boards and clusters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/factory/names.h"
#include "client/factory/stages.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;

// Checks how loosely typed text is resolved to projects, boards, cards, nodes, columns, users,
// providers, acceptance checks and stages, and what a refusal says. Most tests are tables: each
// row's text goes through one resolver, and outcome() flattens the result to a string, so success
// and refusal are compared the same way. The refusal messages are compared word for word, so
// rewording one means changing its row here. The resolvers differ on purpose-built rows in
// trimming, letter case and what happens when two things match, and a rule seen in one test does
// not carry over to the next.
constexpr std::string_view kSiteId = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kShopId = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kOtherId = "33333333-3333-4333-8333-333333333333";

// The message of a refusal, or "ok:" and what was found.
template <class T, class Show>
std::string outcome(const Result<T>& result, Show show) {
  // The "ok:" prefix keeps a found value from passing for a refusal with the same text. The show
  // function runs on success alone, so it may use the value without checking it.
  return result ? "ok:" + show(*result) : result.error().message;
}

TEST(FactoryNames, ProjectsByIdOrNameIgnoringAsciiCase) {
  // Two names differ in case alone. Text that equals one of them exactly, such as "shop", is still
  // refused as ambiguous, because an exact match gets no preference.
  const std::vector<proto::FactoryProject> projects = {forge_project(kSiteId, "Site"),
                                                       folder_project(kShopId, "shop"),
                                                       forge_project(kOtherId, "SHOP")};
  const auto name = [](const proto::FactoryProject* p) { return p->name; };
  // Text that reads as an id, be it in braces, without dashes or as a urn, is looked up as an id,
  // and a miss is reported with the id in plain lowercase form. Other text is a name, which the
  // refusal quotes as typed. Case is folded for ASCII letters only.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"site", "ok:Site"},
      {"  SITE\t", "ok:Site"},
      {"{11111111-1111-4111-8111-111111111111}", "ok:Site"},
      {"22222222222242228222222222222222", "ok:shop"},
      {"urn:uuid:33333333-3333-4333-8333-33333333333A",
       "no factory project 33333333-3333-4333-8333-33333333333a"},
      {"urn:uuid:33333333-3333-4333-8333-333333333333", "ok:SHOP"},
      {"shop", "several factory projects are named 'shop'; use its id"},
      {"Shop", "several factory projects are named 'Shop'; use its id"},
      {"sité", "no factory project named 'sité'; `korvel factory projects` lists them"},
      {"44444444-4444-4444-8444-44444444444A",
       "no factory project 44444444-4444-4444-8444-44444444444a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_factory_project_by_name(projects, c.text), name), c.expected)
        << c.text;
  }
}

TEST(FactoryNames, BoardsOnlyOfTheGivenProject) {
  const auto site = forge_project(kSiteId, "Site");
  const auto shop = forge_project(kShopId, "Shop");
  // Both projects have a "Main", so the name is clear only once the boards are narrowed to the
  // given project. The same filter holds for ids: the second board exists, yet its full id is
  // refused for Site.
  const std::vector<proto::FactoryProjectBoard> boards = {
      board("aaaaaaaa-0000-4000-8000-000000000001", site, "Main"),
      board("aaaaaaaa-0000-4000-8000-000000000002", shop, "Main"),
      board("aaaaaaaa-0000-4000-8000-000000000003", site, "ops"),
      board("aaaaaaaa-0000-4000-8000-000000000004", site, "OPS"),
  };
  const auto id = [](const proto::FactoryProjectBoard* b) { return json::to_string(b->id); };
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"main", "ok:aaaaaaaa-0000-4000-8000-000000000001"},
      {"aaaaaaaa-0000-4000-8000-000000000003", "ok:aaaaaaaa-0000-4000-8000-000000000003"},
      {"aaaaaaaa-0000-4000-8000-000000000002",
       "no board aaaaaaaa-0000-4000-8000-000000000002 on Site"},
      {"Ops", "Site has several boards named 'Ops'; use its id"},
      {"web", "Site has no board named 'web'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_factory_board_by_name(boards, site, c.text), id), c.expected)
        << c.text;
  }
}

TEST(FactoryNames, CardsByIdPrefixOfAtLeastFourCharacters) {
  // The first two ids share "1234" and part at the fifth character, so four characters are
  // ambiguous and "12345" finds the first card.
  const std::vector<proto::FactoryCard> cards = {
      card("12345678-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "first"),
      card("1234abcd-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "second"),
      card("fedcba98-cccc-4ccc-8ccc-cccccccccccc", "third"),
  };
  const auto title = [](const proto::FactoryCard* c) { return c->title; };
  // The typed text is trimmed, lowercased and compared with the start of the dashed id. It is
  // never parsed as an id, so the forms without dashes or in braces, which work for projects, find
  // nothing here. Text under four characters is refused for its length, whatever it would match.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"123", "give at least 4 characters of the card id"},
      {"1234", "'1234' matches several cards; give more of the id"},
      {"12345", "ok:first"},
      {" 1234ABCD ", "ok:second"},
      {"FEDC", "ok:third"},
      {"fedcba98-cccc-4ccc-8ccc-cccccccccccc", "ok:third"},
      {"fedcba98cccc4ccc8ccccccccccccccc",
       "no card id starts with 'fedcba98cccc4ccc8ccccccccccccccc'"},
      {"{fedcba98-cccc-4ccc-8ccc-cccccccccccc}",
       "no card id starts with '{fedcba98-cccc-4ccc-8ccc-cccccccccccc}'"},
      {"9999", "no card id starts with '9999'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_card_by_id_prefix(cards, c.text), title), c.expected) << c.text;
  }
}

TEST(FactoryNames, NodesByNameBeforeIdPrefix) {
  // The cluster's own node is a candidate beside its peers, which makes four in all. The peer
  // without a name can be reached by its id alone.
  proto::ClusterInfo cluster;
  cluster.node_id = uuid("abcd1234-0000-4000-8000-000000000001");
  cluster.display_name = "Desk";
  cluster.peers = {node("abcd9999-0000-4000-8000-000000000002", "ABCD"),
                   node("abce0000-0000-4000-8000-000000000003", std::nullopt),
                   node("51515151-0000-4000-8000-000000000004", "ΟΔΟΣ")};
  const auto id = [](const json::Uuid& u) { return json::to_string(u); };
  // As an id prefix "abcd" would fit two nodes, but the peer of that name settles it first. There
  // is no minimum length: "abc" fits three ids, and empty text is a prefix of all four. A full id
  // is returned as it is, even when no node in the cluster has it.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"desk", "ok:abcd1234-0000-4000-8000-000000000001"},
      // A name wins over the id prefix the same text would be.
      {"abcd", "ok:abcd9999-0000-4000-8000-000000000002"},
      {"ABCE", "ok:abce0000-0000-4000-8000-000000000003"},
      {"abc", "abc matches more than one node; use the node id"},
      // A capital sigma that ends a word lowers to the final form.
      {"ΟΔΟΣ", "ok:51515151-0000-4000-8000-000000000004"},
      {"οδος", "ok:51515151-0000-4000-8000-000000000004"},
      {"οδοσ", "no node named οδοσ in this cluster"},
      {"ffffffff-0000-4000-8000-000000000009", "ok:ffffffff-0000-4000-8000-000000000009"},
      {"laptop", "no node named laptop in this cluster"},
      {"", " matches more than one node; use the node id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_cluster_node_by_name(cluster, c.text), id), c.expected) << c.text;
  }
  // With one node the empty prefix has one match, so blank text resolves to that node instead of
  // being refused as ambiguous.
  proto::ClusterInfo single;
  single.node_id = uuid("abcd1234-0000-4000-8000-000000000001");
  EXPECT_EQ(outcome(resolve_cluster_node_by_name(single, "  "), id),
            "ok:abcd1234-0000-4000-8000-000000000001");
}

TEST(FactoryNames, ColumnsLooselySpelled) {
  using C = proto::FactoryColumn;
  // Columns are compared by their enum number. The expected strings go through the same function,
  // so the test does not depend on the numeric values.
  const auto show = [](C c) { return std::to_string(static_cast<int>(c)); };
  const std::string in_progress = "ok:" + show(C::InProgress);
  // Case, blanks, dashes, underscores and even a trailing digit make no difference to a column
  // name, and "working" is a second word for in progress. A refusal quotes the text untrimmed, as
  // ' later ' shows.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"backlog", "ok:" + show(C::Backlog)},
      {"In Progress", in_progress},
      {"in_progress", in_progress},
      {"IN-PROGRESS", in_progress},
      {"in-progress2", in_progress},
      {"working", in_progress},
      {" Done ", "ok:" + show(C::Done)},
      {" later ",
       "' later ' is not a column: backlog, ready, in-progress, review, done or blocked"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_factory_column(c.text), show), c.expected) << c.text;
  }
  // New cards are limited to two columns. A real column such as "done" gets the message about new
  // cards, while an unknown word gets the general list of columns.
  EXPECT_EQ(outcome(parse_new_card_column("Ready"), show), "ok:" + show(C::Ready));
  EXPECT_EQ(outcome(parse_new_card_column("done"), show), "a new card goes into backlog or ready");
  EXPECT_EQ(outcome(parse_new_card_column("nope"), show),
            "'nope' is not a column: backlog, ready, in-progress, review, done or blocked");
}

TEST(FactoryNames, FactoryUserNames) {
  // The two functions differ in strictness. is_factory_user_name() takes the text exactly as it
  // stands, while resolve_factory_user_name() trims and lowercases it and puts "korvel-factory-"
  // in front of a bare person name. That name may have dashes inside but not at either end, and
  // the limit of 16 leaves out the prefix: the letters a to p just fit, a to q are one too many.
  struct Case {
    std::string text;
    bool is_name;
    std::string resolved;
  } cases[] = {
      {"korvel-factory", true, "ok:korvel-factory"},
      {"korvel-factory-tovanel", true, "ok:korvel-factory-tovanel"},
      {" Tovanel ", false, "ok:korvel-factory-tovanel"},
      {"a-1", false, "ok:korvel-factory-a-1"},
      {"-ann", false,
       "'-ann' is not a factory user or a valid name (1 to 16 lowercase letters, digits or "
       "dashes)"},
      {"ann-", false,
       "'ann-' is not a factory user or a valid name (1 to 16 lowercase letters, digits or "
       "dashes)"},
      {"abcdefghijklmnopq", false,
       "'abcdefghijklmnopq' is not a factory user or a valid name (1 to 16 lowercase letters, "
       "digits or dashes)"},
      {"korvel-factory-abcdefghijklmnop", true, "ok:korvel-factory-abcdefghijklmnop"},
      {"zoë", false,
       "'zoë' is not a factory user or a valid name (1 to 16 lowercase letters, digits or dashes)"},
      // Not the shared name in another case: a person name that happens to read like it.
      {"Korvel-Factory", false, "ok:korvel-factory-korvel-factory"},
  };
  const auto same = [](const std::string& s) { return s; };
  for (const Case& c : cases) {
    EXPECT_EQ(is_factory_user_name(c.text), c.is_name) << c.text;
    EXPECT_EQ(outcome(resolve_factory_user_name(c.text), same), c.resolved) << c.text;
  }
  // No trimming in this check, and a prefix with nothing after its dash is not a user name.
  EXPECT_FALSE(is_factory_user_name(" korvel-factory"));
  EXPECT_FALSE(is_factory_user_name("korvel-factory-"));
}

TEST(FactoryNames, ProvidersAreCaseSensitive) {
  // Blanks around the name are dropped before the comparison. In the refusal below it is the
  // capital letter that fails, though the message quotes the text with its blank.
  EXPECT_EQ(*parse_agent_provider(" claude "), proto::AgentProvider::Claude);
  EXPECT_EQ(*parse_agent_provider("openrouter"), proto::AgentProvider::OpenRouter);
  EXPECT_EQ(parse_agent_provider(" Claude").error().message,
            "' Claude' is not a provider: use claude, codex, opencode or openrouter");
}

TEST(FactoryNames, WhoAProjectRunsAs) {
  auto forge = forge_project(kSiteId, "Site");
  auto folder = folder_project(kShopId, "Shop");
  // With no user set, a forge project falls back to the shared factory user and a folder project
  // to whoever owns the session.
  EXPECT_EQ(project_runs_as_text(forge), "korvel-factory");
  EXPECT_EQ(project_runs_as_text(folder), "(session user)");
  // The same setting counts differently by kind: a folder project runs as any user named here,
  // while a forge project ignores a name that is not a factory user and stays with the shared one.
  forge.runner.run_as_user = "admin";
  folder.runner.run_as_user = "admin";
  EXPECT_EQ(project_runs_as_text(forge), "korvel-factory");
  EXPECT_EQ(project_runs_as_text(folder), "admin");
  forge.runner.run_as_user = "korvel-factory-ann";
  EXPECT_EQ(project_runs_as_text(forge), "korvel-factory-ann");
}

TEST(FactoryNames, CallerHolderPrefersTheAgent) {
  // The project ids serve as two arbitrary, different ids, so taking the session's id for the
  // agent's would show.
  const auto agent = uuid(kSiteId);
  const auto session = uuid(kShopId);
  EXPECT_EQ(caller_holder_from_ids(agent, session),
            proto::FactoryHolder{proto::FactoryHolder::Agent{agent}});
  EXPECT_EQ(caller_holder_from_ids(std::nullopt, session),
            proto::FactoryHolder{proto::FactoryHolder::Session{session}});
  // With neither id there is no holder, and callers have to handle the empty result.
  EXPECT_FALSE(caller_holder_from_ids(std::nullopt, std::nullopt));
}

TEST(FactoryNames, AcceptanceChecksByNumberTextOrIdPrefix) {
  proto::FactoryCard goal = card("99999999-0000-4000-8000-000000000000", "Goal");
  // The third check's text equals the start of the second check's id, and the first and third ids
  // share "aaaa". These overlaps feed the ambiguous rows below.
  goal.acceptance = {check("aaaa1111-0000-4000-8000-000000000001", "Pages load"),
                     check("bbbb2222-0000-4000-8000-000000000002", " Tests pass "),
                     check("aaaa3333-0000-4000-8000-000000000003", "bbbb")};
  const auto id = [](const proto::FactoryAcceptanceCheck* c) {
    return json::to_string(c->id).substr(0, 4);
  };
  // Numbers count from 1, and a plus sign is allowed. Text that does not read as such a number,
  // like "-1" or twenty nines, which overflow 64 bits, is looked up as check text or id prefix
  // instead. Check text is trimmed on both sides but keeps its case, while id prefixes ignore
  // case. Unlike node names, text gets no priority over an id prefix, so "bbbb" is refused.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"2", "ok:bbbb"},
      {"+2", "ok:bbbb"},
      {"4", "the goal has 3 acceptance checks; there is no check 4"},
      {"0", "the goal has 3 acceptance checks; there is no check 0"},
      {"  Tests pass  ", "ok:bbbb"},
      {"tests pass", "the goal has no acceptance check 'tests pass'"},
      {"AAAA1", "ok:aaaa"},
      {"aaaa", "'aaaa' names more than one acceptance check; use its number"},
      // The text of one check and the id prefix of another.
      {"bbbb", "'bbbb' names more than one acceptance check; use its number"},
      {"-1", "the goal has no acceptance check '-1'"},
      {"99999999999999999999", "the goal has no acceptance check '99999999999999999999'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_acceptance_check(goal, c.text), id), c.expected) << c.text;
  }
}

TEST(FactoryStages, IdsModesAndStageArguments) {
  // Prints the mode as its enum number, so the rows below fix On as 1 and Off as 2.
  const auto show = [](const std::pair<std::string, proto::FactoryStageMode>& p) {
    return p.first + "=" + std::to_string(static_cast<int>(p.second));
  };
  // Starts with the closing quote of the refused id, so each row adds just the opening quote and
  // the id.
  const std::string not_stage_tail =
      "' is not a stage: use a built-in stage (plan, evidence, check, test, review, ci, "
      "holdouts) or a custom stage id of 1-40 lowercase letters, digits and -, starting with a "
      "letter";
  // The argument splits at the first "=", so "ci=a=b" has the mode "a=b". Both halves are trimmed,
  // but only the mode is lowercased: "ON" is accepted and "Maybe" is quoted as 'maybe', while
  // "Review" is refused for its capital letter.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plan", "'plan' is not <stage>=<auto|on|off>"},
      {" plan = ON ", "ok:plan=1"},
      {"deploy-2=off", "ok:deploy-2=2"},
      {"Review=on", "'Review" + not_stage_tail},
      {"2fast=on", "'2fast" + not_stage_tail},
      {std::string(41, 'a') + "=on", "'" + std::string(41, 'a') + not_stage_tail},
      {"ci=Maybe", "'maybe' is not a stage mode: use auto, on or off"},
      {"ci=a=b", "'a=b' is not a stage mode: use auto, on or off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(parse_stage_mode_argument(c.text), show), c.expected) << c.text;
  }
  // Forty letters is the longest id allowed; the row with 41 above is the first length refused.
  EXPECT_EQ(*parse_factory_stage_id(std::string(40, 'z')), std::string(40, 'z'));
  // One bad argument fails the whole list, even between two good ones, and the caller gets the
  // same message as for that argument alone.
  auto list = parse_stage_mode_arguments({"plan=on", "bad", "ci=off"});
  EXPECT_EQ(list.error().message, "'bad' is not <stage>=<auto|on|off>");
}

}  // namespace
}  // namespace korvel::factory
