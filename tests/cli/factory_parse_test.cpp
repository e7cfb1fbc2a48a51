// The `korvel factory` command lines: the typed values they yield, and the ones the parser
// refuses before any command runs.

#include <functional>

#include "cli_test_support.h"
#include "client/cli/gen/commands.h"

namespace korvel::cli {
namespace {

using testing::get;
using testing::run;
namespace f = factory;

// The words follow `korvel factory`. The check takes a Cli and no error, because the loop has
// already established that the parse succeeded.
struct ParseCase {
  std::vector<std::string> words;
  std::function<void(const Cli&)> check;
};

// Unwraps a command nested two levels below factory, such as `card add`: first the group, then the
// leaf within it. Neither type can be deduced, so callers name both, and the comma between them is
// why calls inside a test macro stand in their own parentheses. The result points into `cli` and
// is null on a mismatch.
template <class Leaf, class Group>
const Leaf* leaf(const Cli& cli) {
  const auto* factory = get<commands::Factory>(cli.command);
  // No failure is added here, since get has already reported that the command is not factory.
  if (factory == nullptr) return nullptr;
  const auto* group = std::get_if<Group>(&factory->command);
  if (group == nullptr) {
    ADD_FAILURE() << "another factory subcommand";
    return nullptr;
  }
  const auto* value = std::get_if<Leaf>(&group->command);
  if (value == nullptr) ADD_FAILURE() << "another leaf";
  return value;
}

// The counterpart of leaf for subcommands directly under factory, such as `board` or `goal`, with
// one variant to look into instead of two. It too reports a mismatch and returns null.
template <class Top>
const Top* top(const Cli& cli) {
  const auto* factory = get<commands::Factory>(cli.command);
  if (factory == nullptr) return nullptr;
  const auto* value = std::get_if<Top>(&factory->command);
  if (value == nullptr) ADD_FAILURE() << "another factory subcommand";
  return value;
}

// Puts back the word each case leaves out. run then adds the program name, so {"goal", "3f2a"} is
// parsed as `korvel factory goal 3f2a`.
std::vector<std::string> factory_words(std::vector<std::string> words) {
  words.insert(words.begin(), "factory");
  return words;
}

TEST(FactoryParse, CommandLinesYieldTheirTypedValues) {
  const std::vector<ParseCase> cases = {
      {{"board"},
       [](const Cli& c) {
         const auto* v = top<f::Board>(c);
         ASSERT_NE(v, nullptr);
         // A single check for both options: it fails if either of them is set.
         EXPECT_FALSE(v->project || v->board);
       }},
      {{"goal", "--json", "3f2a"},
       [](const Cli& c) {
         const auto* v = top<f::Goal>(c);
         ASSERT_NE(v, nullptr);
         // The option stands before the card here, so --json must not swallow "3f2a" as its value.
         EXPECT_EQ(v->card, "3f2a");
         EXPECT_TRUE(v->json);
       }},
      {{"goal", ""}, [](const Cli& c) { EXPECT_EQ(top<f::Goal>(c)->card, ""); }},
      {{"step", "run", "3f2a"},
       [](const Cli& c) { EXPECT_FALSE((leaf<f::StepRun, f::Step>(c)->yes)); }},
      {{"users", "install", "tovanel"},
       [](const Cli& c) {
         const auto* v = leaf<f::UsersInstall, f::Users>(c);
         ASSERT_NE(v, nullptr);
         // No --provider was typed, so this is the default.
         EXPECT_EQ(v->provider, "claude");
         EXPECT_FALSE(v->node);
       }},
      {{"users", "install", "tovanel", "--provider", " codex ", "--node", "build-1"},
       [](const Cli& c) {
         const auto* v = leaf<f::UsersInstall, f::Users>(c);
         // The blanks around " codex " are removed before the name is matched and stored.
         EXPECT_EQ(v->provider, "codex");
         EXPECT_EQ(v->node, "build-1");
       }},
      {{"users", "add", "Tovanel-With-A-Long-Name"},
       [](const Cli& c) {
         // The parser keeps capitals and length as typed and does not judge whether the name is
         // usable.
         EXPECT_EQ((leaf<f::UsersAdd, f::Users>(c)->name), "Tovanel-With-A-Long-Name");
       }},
      {{"users", "sign-in", "tovanel", "--provider", "openrouter"},
       [](const Cli& c) {
         // Sign-in takes openrouter, while `users install` refuses it in the test below: the two
         // commands accept different sets of providers.
         EXPECT_EQ((leaf<f::UsersSignIn, f::Users>(c)->provider), "openrouter");
       }},
      {{"card", "add", "--project", "web", "--title", "Fix the sitemap"},
       [](const Cli& c) {
         const auto* v = leaf<f::CardAdd, f::Card>(c);
         ASSERT_NE(v, nullptr);
         // The body and the column have defaults, while the options checked together below stay
         // unset when they are left out.
         EXPECT_EQ(v->body, "");
         EXPECT_EQ(v->column, "backlog");
         EXPECT_FALSE(v->board || v->run_as || v->provider || v->model);
       }},
      {{"card", "add", "--project", "web", "--title", "t", "--column", "done"},
       [](const Cli& c) { EXPECT_EQ((leaf<f::CardAdd, f::Card>(c)->column), "done"); }},
      {{"card",
        "edit",
        "3f2a",
        "--body",
        "",
        "--provider",
        "",
        "--model",
        "m",
        "--add-label",
        "agent-ok",
        "--add-label",
        "urgent",
        "--add-label",
        "agent-ok",
        "--stage",
        "plan=off",
        "--stage",
        "review=on",
        "--add-check",
        "works => make test"},
       [](const Cli& c) {
         const auto* v = leaf<f::CardEdit, f::Card>(c);
         ASSERT_NE(v, nullptr);
         EXPECT_EQ(v->body, "");
         EXPECT_FALSE(v->body_file);
         // An empty provider passes through on an edit, whereas `users sign-in` refuses one.
         EXPECT_EQ(v->provider, "");
         EXPECT_EQ(v->model, "m");
         // Repeated options add up in the order typed, and duplicates are kept: "agent-ok" comes
         // twice because it was given twice. Merging them is not the parser's work.
         EXPECT_EQ(v->add_labels, (std::vector<std::string>{"agent-ok", "urgent", "agent-ok"}));
         // Each stage stays the raw text "name=state"; the parser does not split it at the equals
         // sign.
         EXPECT_EQ(v->stages, (std::vector<std::string>{"plan=off", "review=on"}));
         EXPECT_EQ(v->add_checks, (std::vector<std::string>{"works => make test"}));
       }},
      {{"card", "check", "3f2a", "1", "--pass"},
       [](const Cli& c) {
         const auto* v = leaf<f::CardCheck, f::Card>(c);
         EXPECT_TRUE(v->pass);
         // Pass and fail are two separate flags, so both are checked. The refusals below cover a
         // check with neither and one with both.
         EXPECT_FALSE(v->fail);
         EXPECT_EQ(v->note, "");
       }},
      {{"card", "check", "3f2a", "1", "--fail", "--note", "still broken"},
       [](const Cli& c) {
         const auto* v = leaf<f::CardCheck, f::Card>(c);
         EXPECT_FALSE(v->pass);
         EXPECT_TRUE(v->fail);
         EXPECT_EQ(v->note, "still broken");
       }},
      {{"card", "release", "3f2a"},
       [](const Cli& c) { EXPECT_FALSE((leaf<f::CardRelease, f::Card>(c)->column)); }},
      {{"project", "add", "--folder", "/srv", "--node", "n", "--subdir", "app", "--autonomy",
        "auto"},
       [](const Cli& c) {
         const auto* v = leaf<f::ProjectAdd, f::Project>(c);
         ASSERT_NE(v, nullptr);
         EXPECT_FALSE(v->repo || v->account || v->description);
         EXPECT_FALSE(v->create_repo);
         EXPECT_EQ(v->subdir, "app");
         // The settings shared with `project edit` sit in a nested struct, while options such as
         // the subdirectory belong to the add command itself.
         EXPECT_EQ(v->settings.autonomy, "auto");
         EXPECT_FALSE(v->settings.name || v->settings.paused || v->settings.wip_limit);
       }},
      {{"project", "edit", "web", "--paused", "false", "--wip-limit", "40", "--weight", "0",
        "--run-as", "", "--rules-file", "f.toml", "--clear-risk"},
       [](const Cli& c) {
         const auto* v = leaf<f::ProjectEdit, f::Project>(c);
         ASSERT_NE(v, nullptr);
         // The word after --paused is parsed as a value, so the option can say false as well as
         // true.
         EXPECT_EQ(v->settings.paused, false);
         EXPECT_EQ(v->settings.wip_limit, 40u);
         // Zero is accepted as a weight, and the next line shows that an empty --run-as is
         // accepted too.
         EXPECT_EQ(v->settings.weight, 0u);
         EXPECT_EQ(v->settings.run_as, "");
         EXPECT_EQ(v->rules_file, std::filesystem::path("f.toml"));
         // The two clear flags are independent: --clear-risk goes together with a rules file,
         // while --clear-rules would conflict with it.
         EXPECT_FALSE(v->clear_rules);
         EXPECT_TRUE(v->clear_risk);
       }},
      {{"team", "backlog", "pm", "--mode", "promote", "--max-cards", "50", "--label", "agent-ok",
        "--label", "urgent", "--skip-label", "needs-owner"},
       [](const Cli& c) {
         const auto* v = leaf<f::TeamBacklog, f::Team>(c);
         ASSERT_NE(v, nullptr);
         EXPECT_FALSE(v->team);
         EXPECT_EQ(v->max_cards, 50u);
         EXPECT_EQ(v->labels, (std::vector<std::string>{"agent-ok", "urgent"}));
         EXPECT_EQ(v->skip_labels, (std::vector<std::string>{"needs-owner"}));
       }},
      {{"team", "backlog", "pm", "--mode", "off", "--label", ""},
       [](const Cli& c) {
         // An empty label yields a list with one empty string, which differs from the empty list
         // of a line with no --label.
         EXPECT_EQ((leaf<f::TeamBacklog, f::Team>(c)->labels), (std::vector<std::string>{""}));
       }},
      {{"share", "create", "--name", "n", "--label", "l", "--project", "p"},
       [](const Cli& c) {
         const auto* v = leaf<f::ShareCreate, f::Share>(c);
         ASSERT_NE(v, nullptr);
         // A project alone is enough to share, so accounts may be empty. With neither of them the
         // command is refused, as a case below shows.
         EXPECT_TRUE(v->accounts.empty());
         EXPECT_FALSE(v->expires_hours || v->node);
       }},
      {{"share", "create", "--name", "n", "--label", "l", "--account", "a", "--expires-hours",
        "1000"},
       [](const Cli& c) { EXPECT_EQ((leaf<f::ShareCreate, f::Share>(c)->expires_hours), 1000u); }},
      {{"share", "update", "5ca1", "--project", "p", "--clear-partner-users"},
       [](const Cli& c) {
         const auto* v = leaf<f::ShareUpdate, f::Share>(c);
         EXPECT_TRUE(v->partner_users.empty());
         // Clearing is told by its own flag, because an empty list of partner users alone looks
         // the same as the option left out.
         EXPECT_TRUE(v->clear_partner_users);
       }},
      {{"files", "write", "--project", "web", "--path", "a.toml", "--stdin"},
       [](const Cli& c) {
         const auto* v = leaf<f::FilesWrite, f::Files>(c);
         ASSERT_NE(v, nullptr);
         // What names the file sits in the nested target; where the content comes from stays on
         // the command itself.
         EXPECT_EQ(v->target.project, "web");
         EXPECT_EQ(v->target.path, "a.toml");
         EXPECT_TRUE(v->read_stdin);
         EXPECT_FALSE(v->delete_file || v->file || v->revision);
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.words));
    auto cli = run(factory_words(test.words));
    // Ends the whole test on a refusal, as there is no Cli to check. An ASSERT inside a check
    // leaves that lambda alone, and the next case still runs.
    ASSERT_TRUE(cli) << cli.error().text;
    test.check(*cli);
  }
}

TEST(FactoryParse, TheParserRefusesBeforeAnyCommandRuns) {
  // A command line paired with words its refusal must contain. A fragment is enough to tell which
  // rule refused the line, and it leaves the rest of the message free to change.
  struct Refusal {
    std::vector<std::string> words;
    std::string text;  // a part of the usage error
  };
  // The expected text is the offending option where it does not fit the command, and the missing
  // one where something is required: --model without a provider is answered with "--provider".
  // Values are matched exactly, so "Codex" and "True" fail on their capitals. 4294967296 is 2^32,
  // one more than a 32-bit unsigned number can hold, and is refused rather than wrapped to 0.
  const std::vector<Refusal> cases = {
      {{"projects", "--json"}, "--json"},
      {{"board", "--board", "Fixes"}, "--project <PROJECT>"},
      {{"goal"}, "<CARD>"},
      {{"users", "install", "tovanel", "--provider", "openrouter"},
       "OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode"},
      {{"users", "sign-in", "tovanel", "--provider", "Codex"},
       "'Codex' is not a provider: use claude, codex, opencode or openrouter"},
      {{"users", "sign-in", "tovanel", "--provider", ""},
       "'' is not a provider: use claude, codex, opencode or openrouter"},
      {{"users", "sign-in", "tovanel", "--node", "n"}, "--node"},
      {{"card", "add", "--project", "web", "--title", "t", "--model", "m"}, "--provider"},
      {{"card", "edit", "3f2a", "--body", "x", "--body-file", "f"}, "cannot be used with"},
      {{"card", "check", "3f2a", "1"}, "--pass"},
      {{"card", "check", "3f2a", "1", "--pass", "--fail"}, "cannot be used with"},
      {{"card", "move", "3f2a"}, "<COLUMN>"},
      {{"card", "take", "3f2a", "--note", "x"}, "--note"},
      {{"project", "add"}, "--repo <REPO>"},
      {{"project", "add", "--repo", "a/b", "--folder", "/x"}, "cannot be used with"},
      {{"project", "add", "--folder", "/x", "--account", "a"}, "--account"},
      {{"project", "add", "--folder", "/x", "--create-repo"}, "--create-repo"},
      {{"project", "add", "--repo", "a/b", "--node", "n"}, "--node"},
      {{"project", "add", "--repo", "a/b", "--description", "d"}, "--create-repo"},
      {{"project", "add", "--repo", "a/b", "--subdir", "s"}, "--subdir"},
      {{"project", "edit", "web", "--rules-file", "f", "--clear-rules"}, "cannot be used with"},
      {{"project", "edit", "web", "--paused", "True"}, "invalid value 'True'"},
      {{"project", "edit", "web", "--wip-limit", "4294967296"}, "invalid value '4294967296'"},
      {{"project", "edit", "web", "--wip-limit", "-1"}, "-1"},
      {{"team", "backlog", "pm"}, "--mode <MODE>"},
      {{"team", "backlog", "pm", "--mode", "off", "--max-cards", "three"}, "invalid value"},
      {{"team", "message", "pm"}, "<TEXT>"},
      {{"share", "create", "--name", "n", "--label", "l"}, "--account <ACCOUNTS>"},
      {{"share", "create", "--name", "n", "--label", "l", "--project", "p", "--expires-hours",
        "2h"},
       "invalid value '2h'"},
      {{"share", "accept", "korvel://factory-share?x"}, "--label <LABEL>"},
      {{"share", "update", "5ca1", "--partner-user", "u"}, "--account <ACCOUNTS>"},
      {{"files", "list"}, "--project <PROJECT>"},
      {{"files", "read", "--settings", "--company", "c"}, "cannot be used with"},
      {{"files", "write", "--settings", "--stdin", "--delete"}, "cannot be used with"},
      {{"files", "write", "--settings", "--file", ""}, "--file <PATH>"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.words));
    auto cli = run(factory_words(test.words));
    // error() is read below, so a line that parses after all has to end the test here.
    ASSERT_FALSE(cli);
    // Status 2 marks a usage error, as opposed to the status 0 with which a requested help ends
    // the parse.
    EXPECT_EQ(cli.error().status, 2);
    EXPECT_NE(cli.error().text.find(test.text), std::string::npos) << cli.error().text;
  }
}

}  // namespace
}  // namespace korvel::cli
