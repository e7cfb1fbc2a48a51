// The card tools' arguments read into checked values, with the first refusal winning.

#include <gtest/gtest.h>

#include <string>

#include "client/factory/card_args.h"
#include "client/factory/card_calls.h"
#include "client/mcp/gen/factory_project_tools.h"
#include "client/mcp/gen/factory_tools.h"
#include "protocol/json/value.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;

// Being in the unnamed namespace, this hides the fixture's function of the same name, which the
// using-directive makes visible one level further out. Calls here are therefore not ambiguous.
json::Value parse(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

// The card tools' arguments as the tools read them from a call's arguments.
Result<CardEditArgs> card_edit_from_tool_args(const json::Value& arguments) {
  // Reading has two stages. The generated reader takes the members out of the JSON and keeps a
  // wrong type as that member's own error; card_edit_from then checks the values in a fixed order
  // and returns the first error it meets.
  auto args = mcp::factory_tools::read_factory_edit_card_args(arguments);
  if (!args) return Error{args.error().message};
  return card_edit_from(card_edit_values(*args));
}

Result<NewCardArgs> new_card_from_tool_args(const json::Value& arguments) {
  auto args = mcp::factory_tools::read_factory_file_card_args(arguments);
  // Only the message is carried over into the new error, which is all that the tables below
  // compare.
  if (!args) return Error{args.error().message};
  return new_card_from(new_card_values(*args));
}

Result<proto::FactoryProjectProposal> project_proposal_from_tool_args(
    const json::Value& arguments, const proto::FactoryProject& project,
    std::vector<json::Uuid> move_cards) {
  auto args = mcp::factory_tools::read_factory_propose_project_args(arguments);
  if (!args) return Error{args.error().message};
  // The cards to move arrive as ids already resolved and are handed over as they are, apart from
  // the new cards described in the arguments. The project is needed to complete a repository name
  // without an owner.
  return project_proposal_from(proposal_values(*args), project, std::move(move_cards));
}

// The factory tools' own readers: a flag is true, false or left out (null too), never a text; a
// list's texts are trimmed and the blank ones dropped; a text declared as sent keeps its spaces.
TEST(FactoryCardArgs, GeneratedReaders) {
  namespace project_tools = mcp::factory_project_tools;
  // Each member has a result of its own, so the bad `fork` and `ops_user` do not keep the others
  // from being read. Inside a good result, an empty optional means that the member was left out or
  // null.
  const auto project = project_tools::read_factory_project_update_args(
      parse(R"({"paused":true,"lite":null,"fork":"true","push_remote":"  kept  ","ops_user":3})"));
  ASSERT_TRUE(project);
  EXPECT_EQ(*project->paused, std::optional<bool>(true));
  EXPECT_EQ(*project->lite, std::nullopt);
  EXPECT_EQ(project->fork.error().message, "fork must be true or false");
  EXPECT_EQ(*project->push_remote, std::optional<std::string>("  kept  "));
  EXPECT_EQ(project->ops_user.error().message, "ops_user must be a string");

  // A single number spoils its whole list, and a plain text is not accepted as a list of one.
  const auto card = mcp::factory_tools::read_factory_edit_card_args(parse(
      R"({"card":"abcd","add_labels":[" a "," ","b"],"remove_labels":["a",1],
          "remove_checks":"  kept  "})"));
  ASSERT_TRUE(card);
  EXPECT_EQ(*card->add_labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(card->remove_labels.error().message, "remove_labels must be a list of strings");
  EXPECT_EQ(card->remove_checks.error().message, "remove_checks must be a list of strings");

  // Arguments that are not an object have no members.
  const auto not_an_object = project_tools::read_factory_project_update_args(parse("[true]"));
  // The reader itself succeeds here, so a required member is missed only in the later stage: `[1]`
  // as a card edit is refused with `card is required`.
  ASSERT_TRUE(not_an_object);
  EXPECT_EQ(*not_an_object->paused, std::nullopt);
}

TEST(FactoryCardArgs, EditReadsEveryPartInOrder) {
  // The input mixes texts that are trimmed with texts that are kept, so the expected edit below
  // shows which rule each member follows.
  auto read = card_edit_from_tool_args(parse(R"({
      "card":" 1234 ", "title":"", "body":"  body  ", "add_labels":[" docs ",""],
      "remove_labels":["ui"], "add_checks":[{"text":" loads ","verify":" ","other":1},
                                             {"text":"fast","verify":" bench "}],
      "remove_checks":["2"], "run_as_user":"", "provider":" codex", "model":null,
      "stages":{"review":"OFF"," plan ":" on ","ci ":"auto","deploy-2":"on"}})"));
  ASSERT_TRUE(read) << read.error().message;
  // The card reference is trimmed, unlike the body and the provider.
  EXPECT_EQ(read->card, "1234");
  FactoryCardEdit expected;
  // An empty title is a value that was given, not a missing one, and so is the empty run_as_user.
  // The null model, in contrast, stays unset in the expected edit.
  expected.title = "";
  expected.body = "  body  ";
  expected.add_labels = {"docs"};
  expected.remove_labels = {"ui"};
  // Both texts of a check are trimmed, a blank `verify` becomes none, and the unknown member
  // `other` is ignored.
  expected.add_checks = {{"loads", std::nullopt}, {"fast", "bench"}};
  expected.remove_checks = {"2"};
  expected.run_as_user = "";
  expected.provider = " codex";
  // Members are taken in byte order of their names, as written.
  expected.stages = {{"plan", proto::FactoryStageMode::On},
                     {"ci", proto::FactoryStageMode::Auto},
                     {"deploy-2", proto::FactoryStageMode::On},
                     {"review", proto::FactoryStageMode::Off}};
  // The sort comes before the trimming: ` plan ` leads because a space sorts ahead of letters,
  // although `plan` would follow `ci` and `deploy-2`.
  EXPECT_EQ(read->edit, expected);
  auto only_card = card_edit_from_tool_args(parse(R"({"card":"abcd"})"));
  ASSERT_TRUE(only_card);
  // Naming a card without any change is no error at this stage; it gives an empty edit.
  EXPECT_EQ(only_card->edit, FactoryCardEdit{});
}

TEST(FactoryCardArgs, EditRefusals) {
  // Where a row has two faults, the expected text shows which is checked first. Title comes before
  // body. For a stage, the type of its value comes first, then its id, then its mode, so `Review`
  // with the text `x` is refused for the id. Ids keep their case and must be lower case, whereas
  // modes are lower-cased, which is why `Maybe` is quoted as `maybe`.
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {R"({})", "card is required"},
      {R"({"card":"  "})", "card is required"},
      {R"({"card":7})", "card must be a string"},
      {R"([1])", "card is required"},
      {R"({"card":"abcd","title":1,"body":2})", "title must be a string"},
      {R"({"card":"abcd","add_labels":"docs"})", "add_labels must be a list of strings"},
      {R"({"card":"abcd","add_labels":[1]})", "add_labels must be a list of strings"},
      {R"({"card":"abcd","add_checks":{}})", "add_checks must be a list of {text, verify} objects"},
      {R"({"card":"abcd","add_checks":["loads"]})", "each check needs a text"},
      {R"({"card":"abcd","add_checks":[{"text":" "}]})", "each check needs a text"},
      {R"({"card":"abcd","add_checks":[{"text":5}]})", "text must be a string"},
      {R"({"card":"abcd","add_checks":[{"text":"a","verify":5}]})", "verify must be a string"},
      {R"({"card":"abcd","model":true})", "model must be a string"},
      {R"({"card":"abcd","stages":[]})",
       R"(stages must be an object of stage id to "auto", "on" or "off")"},
      {R"({"card":"abcd","stages":{"Review":true}})",
       R"(stages.Review must be "auto", "on" or "off")"},
      {R"({"card":"abcd","stages":{"Review":"x"}})",
       "'Review' is not a stage: use a built-in stage (plan, evidence, check, test, review, ci, "
       "holdouts) or a custom stage id of 1-40 lowercase letters, digits and -, starting with a "
       "letter"},
      {R"({"card":"abcd","stages":{"plan":"Maybe"}})",
       "'maybe' is not a stage mode: use auto, on or off"},
      // The member whose name sorts first is the one reported.
      {R"({"card":"abcd","stages":{"zz":"y","ci":"x"}})",
       "'x' is not a stage mode: use auto, on or off"},
  };
  for (const Case& c : cases) {
    auto read = card_edit_from_tool_args(parse(c.args));
    // Stops at the first row that is accepted, since there would be no error to read the message
    // from.
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error().message, c.expected) << c.args;
  }
}

TEST(FactoryCardArgs, NewCardLimits) {
  // Exactly at the limit; the row that appends one more `x` is the first length refused.
  const std::string title200(200, 'x');
  std::string euro_title;
  // The euro sign takes three bytes in UTF-8, so this title has 200 characters in 600 bytes. It is
  // accepted because titles are counted in characters.
  for (int i = 0; i < 200; ++i) euro_title += "\u20ac";
  // The body is counted in bytes instead: 60000 pass and 60001 do not.
  const std::string body60000(60000, 'b');
  struct Case {
    std::string args;
    std::string expected;  // "ok" or the refusal
  } cases[] = {
      {R"({"project":"site","title":")" + title200 + R"("})", "ok"},
      {R"({"project":"site","title":")" + euro_title + R"("})", "ok"},
      {R"({"project":"site","title":")" + title200 + R"(x"})",
       "the title is longer than 200 characters"},
      {R"({"project":"site","title":"t","body":")" + body60000 + R"("})", "ok"},
      {R"({"project":"site","title":"t","body":")" + body60000 + R"(b"})",
       "the body is longer than 60000 bytes"},
      {R"({"title":"t"})", "project is required"},
      {R"({"project":"site","title":" "})", "title is required"},
      {R"({"project":"site","title":"t","body":1})", "body must be a string"},
  };
  for (const Case& c : cases) {
    auto read = new_card_from_tool_args(parse(c.args));
    // The arguments can be over 60000 bytes long, so a failure prints only their start.
    EXPECT_EQ(read ? "ok" : read.error().message, c.expected) << c.args.substr(0, 60);
  }
  auto blank_body =
      new_card_from_tool_args(parse(R"({"project":" site ","title":" t ","body":"  "})"));
  // A body of spaces only becomes empty, while project and title lose just the spaces around them.
  EXPECT_EQ(*blank_body, (NewCardArgs{"site", "t", ""}));
}

TEST(FactoryCardArgs, ProposalRepositoryAndCards) {
  // Its repository gives the owner `acme`, so the bare name `docs` becomes `acme/docs`.
  const auto forge = forge_project("11111111-1111-4111-8111-111111111111", "Site", "acme/site");
  // A folder project has no owner to lend, so a bare name is refused. A name with a slash is taken
  // as written, which the rows `a/b/c` and `/docs` fix.
  const auto folder = folder_project("22222222-2222-4222-8222-222222222222", "Shop");
  const std::vector<json::Uuid> moves = {uuid("33333333-3333-4333-8333-333333333333")};
  // A card without a title, or one that is not an object, gets the general message about a card's
  // shape; a blank title gets the one about its length.
  struct Case {
    std::string args;
    const proto::FactoryProject* project;
    std::string expected;  // the repository, or the refusal
  } cases[] = {
      {R"({"repo":"docs"})", &forge, "acme/docs"},
      {R"({"repo":"a/b/c"})", &folder, "a/b/c"},
      {R"({"repo":"/docs"})", &folder, "/docs"},
      {R"({"repo":"docs"})", &folder, "name the repository as owner/name"},
      {R"({})", &forge, "repo is required"},
      {R"({"repo":"docs","cards":{}})", &forge, "cards must be a list"},
      {R"({"repo":"docs","cards":[{"title":"  "}]})", &forge,
       "a card title must be 1-200 characters"},
      {R"({"repo":"docs","cards":["x"]})", &forge,
       "each card needs a title, and optionally a body and depends_on indexes"},
      {R"({"repo":"docs","cards":[{"body":"b"}]})", &forge,
       "each card needs a title, and optionally a body and depends_on indexes"},
      {R"({"repo":"docs","description":3})", &forge, "description must be a string"},
  };
  for (const Case& c : cases) {
    auto read = project_proposal_from_tool_args(parse(c.args), *c.project, moves);
    EXPECT_EQ(read ? read->repo : read.error().message, c.expected) << c.args;
  }
  auto whole = project_proposal_from_tool_args(
      parse(R"({"repo":"o/n","description":"  ","cards":[{"title":" Set up ","depends_on":[0]}]})"),
      forge, moves);
  ASSERT_TRUE(whole) << whole.error().full_text();
  // A blank description counts as none.
  EXPECT_EQ(whole->description, std::nullopt);
  ASSERT_EQ(whole->cards.size(), 1u);
  // The title is tested for being blank but kept with its spaces, unlike the title of a card filed
  // directly.
  EXPECT_EQ(whole->cards[0].title, " Set up ");
  EXPECT_EQ(whole->cards[0].depends_on, std::vector<std::uint64_t>{0});
  // The ids to move come through unchanged and do not add to the new cards counted above.
  EXPECT_EQ(whole->move_cards, moves);
  // A card's depends_on is bounded as the listing declares it, and refused past it in words
  // before one index is read.
  const auto dependencies = [&](std::size_t count) {
    std::string indexes;
    // Makes a list such as `0,0,0` with `count` entries. It goes to the second card and names the
    // first one each time, so only the length of the list varies.
    for (std::size_t at = 0; at < count; ++at) indexes += at == 0 ? "0" : ",0";
    return project_proposal_from_tool_args(
        parse(R"({"repo":"o/n","cards":[{"title":"a"},{"title":"b","depends_on":[)" + indexes +
              "]}]}"),
        forge, moves);
  };
  ASSERT_TRUE(dependencies(kMaxProposedCardDependencies));
  // One entry over the limit. The error names the card by its position counted from 0, so the
  // second card is `cards[1]`.
  auto past = dependencies(kMaxProposedCardDependencies + 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "cards[1].depends_on holds more than 10000 elements");
  // The limit that callers are told and the one that is enforced must be the same number, so the
  // tool's published schema is compared with the constant. The listing is kept in a variable
  // because `declared` points into it.
  const json::Value listing = mcp::factory_listing();
  const json::Value* declared = nullptr;
  for (const json::Value& tool : listing.as_array()) {
    // Other tools are skipped by name. If none has this name, `declared` stays null and the
    // assertion after the loop reports it.
    if (tool.as_object().find("name")->as_string() != "korvel_factory_propose_project") continue;
    // The limit is nested as deep as the data: the schema's `cards` property, the shape of one
    // item, its `depends_on` property, and there `maxItems`. Each step but the last is
    // dereferenced at once, so a test that changes the schema's shape must change this path too.
    declared = tool.as_object()
                   .find("inputSchema")
                   ->as_object()
                   .find("properties")
                   ->as_object()
                   .find("cards")
                   ->as_object()
                   .find("items")
                   ->as_object()
                   .find("properties")
                   ->as_object()
                   .find("depends_on")
                   ->as_object()
                   .find("maxItems");
  }
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->as_u64(), kMaxProposedCardDependencies);
  // Bare repository names take the project's owner even when its repository has no slash.
  auto bare = forge_project("44444444-4444-4444-8444-444444444444", "Solo", "solo");
  EXPECT_EQ(project_proposal_from_tool_args(parse(R"({"repo":"x"})"), bare, {})->repo, "solo/x");
}

}  // namespace
}  // namespace korvel::factory
