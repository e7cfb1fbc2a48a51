// Card edits applied to a copy of a card: every limit, refusal and "nothing changed".

#include <gtest/gtest.h>

#include <string>

#include "client/factory/card_edit.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;
using Mode = proto::FactoryStageMode;

// The shared starting card. Its labels hold "docs" and "Docs" on purpose, so a match that ignores
// case has two hits, and its one stage override and its agent with a model give the clearing tests
// something to clear.
proto::FactoryCard sample_card() {
  proto::FactoryCard c = card("12345678-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Fix the header");
  c.body = "Body";
  c.labels = {"docs", "ui", "Docs"};
  c.stages = {{"review", Mode::Off}};
  c.agent = proto::FactoryAgentChoice{proto::AgentProvider::Codex, "gpt"};
  return c;
}

// Builds a goal whose checks read "check 1", "check 2" and so on, so a text matches the position
// that a removal names. The last id group is ten zeros plus two digits, which holds while 10 + i
// stays below 100, that is for up to 90 checks.
proto::FactoryCard goal_with(std::size_t checks) {
  proto::FactoryCard goal = sample_card();
  for (std::size_t i = 0; i < checks; ++i) {
    goal.acceptance.push_back(
        check("aaaa0000-0000-4000-8000-" + std::string(10, '0') + std::to_string(10 + i),
              "check " + std::to_string(i + 1)));
  }
  return goal;
}

// Folds both outcomes into one string, the refusal message or "ok", so a single table column can
// expect either.
std::string refusal(const proto::FactoryCard& card, const FactoryCardEdit& edit) {
  auto edited = apply_factory_card_edit(card, edit);
  return edited ? "ok" : edited.error().message;
}

TEST(FactoryCardEdit, Refusals) {
  const auto card = sample_card();
  auto part = sample_card();
  // Having a parent is what makes this card a part; otherwise it equals the sample card.
  part.parent_id = uuid("99999999-0000-4000-8000-000000000000");
  const std::string nothing_to_save = "the card already reads like that; nothing to save";
  // The card is held by pointer, so `card` and `part` have to stay alive until the loop below has
  // run.
  struct Case {
    std::string what;
    const proto::FactoryCard* card;
    FactoryCardEdit edit;
    std::string expected;
  } cases[] = {
      {"nothing asked",
       &card,
       {},
       "give a new title, body, factory user, agent, stage mode, a "
       "label or an acceptance check to add or remove"},
      {"empty title", &card, {.title = ""}, "a card title must be 1-200 characters"},
      {"long title",
       &card,
       {.title = std::string(201, 't')},
       "a card title must be 1-200 characters"},
      {"same title", &card, {.title = "  Fix the header "}, nothing_to_save},
      {"auto on a stage without override",
       &card,
       {.stages = {{"plan", Mode::Auto}}},
       nothing_to_save},
      {"stage twice",
       &card,
       {.stages = {{"plan", Mode::On}, {"plan", Mode::Off}}},
       "stage 'plan' is given twice"},
      {"label in another case", &card, {.add_labels = {"UI"}}, nothing_to_save},
      {"missing label", &card, {.remove_labels = {" api "}}, "the card has no label 'api'"},
      {"empty label", &card, {.add_labels = {" "}}, "a label cannot be empty"},
      {"bare person name",
       &card,
       {.run_as_user = "tovanel"},
       "'tovanel' is not a factory user: korvel-factory or korvel-factory-<name>"},
      {"long body",
       &card,
       {.body = std::string(60001, ' ')},
       "the body is longer than 60000 bytes"},
      {"part's checks",
       &part,
       {.remove_checks = {"9"}},
       "acceptance checks belong to the goal, not to one of its parts"},
      {"model without provider", &part, {.model = ""}, "ok"},
      {"blank provider with model",
       &card,
       {.provider = " ", .model = "opus"},
       "a model needs a provider: give one, or leave both empty for the harness's"},
      {"bad provider",
       &card,
       {.provider = "Claude"},
       "'Claude' is not a provider: use claude, codex, opencode or openrouter"},
      {"unknown check",
       &card,
       {.remove_checks = {"nope"}},
       "the goal has no acceptance check 'nope'"},
      {"empty check text",
       &card,
       {.add_checks = {{"", std::nullopt}}},
       "an acceptance check must be 1-300 characters"},
      {"long check command",
       &card,
       {.add_checks = {{"ok", std::string(301, 'c')}}},
       "a check's command must be at most 300 characters"},
  };
  // The refusal text is compared whole. Edits that trim or fold to the present value, such as the
  // title "  Fix the header " or the label "UI", expect the "nothing to save" text and not "ok".
  for (const Case& c : cases) EXPECT_EQ(refusal(*c.card, c.edit), c.expected) << c.what;
}

TEST(FactoryCardEdit, LabelsKeepOrderIgnoringCase) {
  const auto card = sample_card();
  // One name removes each label that matches it ignoring case: "DOCS" takes out both "docs" and
  // "Docs".
  auto removed = apply_factory_card_edit(card, {.remove_labels = {"DOCS"}});
  EXPECT_EQ(removed->labels, std::vector<std::string>{"ui"});
  // Added labels are also compared with those added earlier in the same edit, so "a" is dropped
  // after "A". The pair "docs" and "Docs" that was already on the card is not merged.
  auto added = apply_factory_card_edit(card, {.add_labels = {"A", "a"}});
  EXPECT_EQ(added->labels, (std::vector<std::string>{"docs", "ui", "Docs", "A"}));
  auto plain = card;
  plain.labels = {"docs", "ui"};
  // Removed and added again: the order changed, and that is saved.
  auto moved = apply_factory_card_edit(plain, {.add_labels = {"docs"}, .remove_labels = {"docs"}});
  // Removals run before additions: {docs, ui} becomes {ui} and then {ui, docs}. In the other order
  // "docs" would count as present, then be removed, and the card would end with {ui}.
  EXPECT_EQ(moved->labels, (std::vector<std::string>{"ui", "docs"}));
  EXPECT_EQ(card.labels.size(), 3u);  // the input card is left as it was
}

TEST(FactoryCardEdit, StagesUsersAgentsAndBody) {
  const auto card = sample_card();
  // Auto means no override, so it erases the stored "review" entry, while On and Off are stored
  // even for stages the card did not mention.
  auto staged = apply_factory_card_edit(
      card, {.stages = {{"review", Mode::Auto}, {"plan", Mode::On}, {"ci", Mode::Off}}});
  EXPECT_EQ(staged->stages, (codec::StringMap<Mode>{{"ci", Mode::Off}, {"plan", Mode::On}}));

  auto with_user = card;
  with_user.run_as_user = "korvel-factory-ann";
  // A field left out of the edit means "leave it alone", while an empty string means "clear it",
  // so the user ends as nullopt and not as "".
  EXPECT_EQ(apply_factory_card_edit(with_user, {.run_as_user = ""})->run_as_user, std::nullopt);
  EXPECT_EQ(apply_factory_card_edit(card, {.run_as_user = " korvel-factory "})->run_as_user,
            "korvel-factory");

  // The same program keeps its model; another program starts without one.
  EXPECT_EQ(apply_factory_card_edit(card, {.provider = "claude"})->agent,
            (proto::FactoryAgentChoice{proto::AgentProvider::Claude, std::nullopt}));
  // A model given alone keeps the card's provider, and its surrounding blanks are trimmed: " o3 "
  // is stored as "o3".
  EXPECT_EQ(apply_factory_card_edit(card, {.model = " o3 "})->agent,
            (proto::FactoryAgentChoice{proto::AgentProvider::Codex, "o3"}));
  // An empty model clears just the model. A blank provider, checked next, clears the whole agent
  // choice.
  EXPECT_EQ(apply_factory_card_edit(card, {.model = ""})->agent,
            (proto::FactoryAgentChoice{proto::AgentProvider::Codex, std::nullopt}));
  EXPECT_EQ(apply_factory_card_edit(card, {.provider = "  "})->agent, std::nullopt);
  // Without an agent there is no provider to attach a model to, so even an empty model is refused
  // here.
  auto no_agent = card;
  no_agent.agent.reset();
  EXPECT_EQ(refusal(no_agent, {.model = ""}),
            "give a provider with the model (claude, codex, opencode or openrouter)");

  // The limit is inclusive: 60000 bytes pass and 60001 are refused in the table above. Using
  // blanks also shows that the body is stored untrimmed.
  const std::string body(60000, ' ');
  EXPECT_EQ(apply_factory_card_edit(card, {.body = body})->body, body);
  EXPECT_EQ(apply_factory_card_edit(card, {.body = ""})->body, "");
}

TEST(FactoryCardEdit, AcceptanceChecks) {
  const auto three = goal_with(3);
  // Positions refer to the list as it was before the edit. Applied one after the other, removing
  // "1" would leave two checks and "3" would no longer exist.
  auto removed = apply_factory_card_edit(three, {.remove_checks = {"1", "3"}});
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->acceptance.size(), 1u);
  EXPECT_EQ(removed->acceptance[0].text, "check 2");
  // Naming a check twice removes it once. It must not go on to remove the check that moved into
  // position 2.
  auto twice = apply_factory_card_edit(three, {.remove_checks = {"2", "2"}});
  EXPECT_EQ(twice->acceptance.size(), 2u);

  // Each of these letters takes two bytes in UTF-8, so the text is 300 characters but 600 bytes.
  // Its acceptance shows that the limit counts characters.
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\u00e9";
  auto added = apply_factory_card_edit(three, {.add_checks = {{long_text, "make test"}}});
  ASSERT_TRUE(added);
  ASSERT_EQ(added->acceptance.size(), 4u);
  EXPECT_EQ(added->acceptance[3].text, long_text);
  EXPECT_EQ(added->acceptance[3].verify, "make test");
  // A default Uuid stands for "no id", so the edit must have assigned one itself.
  EXPECT_NE(added->acceptance[3].id, json::Uuid{});
  // The same check added again gets a new id, so the card always changes.
  auto again = apply_factory_card_edit(three, {.add_checks = {{long_text, "make test"}}});
  EXPECT_NE(again->acceptance[3].id, added->acceptance[3].id);

  const auto full = goal_with(20);
  EXPECT_EQ(refusal(full, {.add_checks = {{"one more", std::nullopt}}}),
            "a goal has at most 20 acceptance checks");
  // The limit is judged on the result: 20 - 1 + 1 is 20, so a swap on a full goal passes where a
  // plain addition is refused.
  EXPECT_EQ(refusal(full, {.add_checks = {{"swap", std::nullopt}}, .remove_checks = {"20"}}), "ok");
}

TEST(FactoryCardEdit, RunAsUserNormalized) {
  // The result has two layers: the outer one says whether the name was accepted, the inner
  // optional whether there is a user. A blank name is accepted as "no user", while a bare person
  // name fails the outer layer.
  EXPECT_EQ(*normalize_card_run_as_user("  "), std::nullopt);
  EXPECT_EQ(*normalize_card_run_as_user("korvel-factory-tovanel"), "korvel-factory-tovanel");
  EXPECT_FALSE(normalize_card_run_as_user("tovanel"));
}

}  // namespace
}  // namespace korvel::factory
