// Environment variables as fallbacks of options: read when the tree is built, parsed like typed
// values, overridden by the command line, and shown in help.

#include "cli_test_support.h"
#include "client/cli/gen/cluster.h"

namespace korvel::cli {
namespace {

using testing::run;
using testing::ScopedEnv;

// One parse: `env` is set in the process while it runs, and `words` leave out the program name.
// The check gets the whole result, not a Cli, because some cases expect a refusal or a help text.
struct EnvCase {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> words;
  std::function<void(const Result<Cli, Exit>&)> check;
};

// Compares the whole message, so a change in wording or blank lines fails here. A failed
// ASSERT_FALSE leaves this helper before error() is read, but does not end the calling test.
void expect_error(const Result<Cli, Exit>& cli, const std::string& text) {
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().text, text);
  EXPECT_EQ(cli.error().status, 2);
}

TEST(CliEnvironment, VariablesFillOptionsTheCommandLineLeftOut) {
  const std::vector<EnvCase> cases = {
      {{{"KORVEL_NODES", "a:1,b:2"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         // The variable's value is split at the comma just as a list option's is: "a:1,b:2" gives
         // two nodes.
         EXPECT_EQ(cli->nodes, (std::vector<std::string>{"a:1", "b:2"}));
         EXPECT_EQ(cli->sources.nodes, ValueSource::Environment);
       }},
      {{{"KORVEL_NODES", "a:1,b:2"}},
       {"--nodes", "c:3", "ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         // The typed list replaces the variable's list and is not appended to it: c:3 stands
         // alone.
         EXPECT_EQ(cli->nodes, (std::vector<std::string>{"c:3"}));
         EXPECT_EQ(cli->sources.nodes, ValueSource::CommandLine);
       }},
      {{{"KORVEL_TLS", "true"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_TRUE(cli->tls);
       }},
      {{{"KORVEL_TLS", "1"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         // The variable is held to the words true and false, so "1" is refused, and the message
         // names the option --tls, not the variable the value came from.
         expect_error(cli,
                      "error: invalid value '1' for '--tls'\n  [possible values: true, false]\n\n"
                      "For more information, try '--help'.\n");
       }},
      {{{"KORVEL_PORT", "abc"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         expect_error(cli,
                      "error: invalid value 'abc' for '--port <PORT>': invalid digit found in "
                      "string\n\nFor more information, try '--help'.\n");
       }},
      // A valid value on the command line never looks at the variable.
      {{{"KORVEL_PORT", "abc"}},
       {"--port", "9000", "ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_EQ(cli->port, 9000);
       }},
      {{{"KORVEL_TOKEN", "secret"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_EQ(cli->token, "secret");
         EXPECT_EQ(cli->sources.token, ValueSource::Environment);
       }},
      // The older prefix is a fallback; the current one wins when both are set.
      {{{"OLMET_HOST", "old-host"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_EQ(cli->host, "old-host");
       }},
      {{{"OLMET_HOST", "old-host"}, {"KORVEL_HOST", "new-host"}},
       {"ls"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_EQ(cli->host, "new-host");
       }},
      {{{"KORVEL_UPDATE_TOKEN", "u-token"}},
       {"update"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         // The fallback also works for an option of a subcommand: the value lands in the Update
         // command, not in the fields of the root.
         EXPECT_EQ(cli->command.get_if<commands::Update>()->remote_token, "u-token");
       }},
      {{{"KORVEL_UPDATE_TOKEN", "u-token"}},
       {"update-node", "--remote-token", "typed"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_TRUE(cli);
         EXPECT_EQ(cli->command.get_if<commands::UpdateNode>()->remote_token, "typed");
       }},
      // The program typed alone prints its help even when variables supply options.
      {{{"KORVEL_PROFILE", "work"}, {"KORVEL_TLS", "true"}},
       {},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_FALSE(cli);
         // The missing subcommand decides the outcome: the help text goes to stderr with status 2,
         // unlike a help that was asked for.
         EXPECT_TRUE(cli.error().text.starts_with("Korvel CLI client\n\nUsage: korvel"));
         EXPECT_TRUE(cli.error().to_stderr);
         EXPECT_EQ(cli.error().status, 2);
       }},
      // Help names each variable with its value, except the secret ones.
      {{{"KORVEL_TOKEN", "secret"}, {"KORVEL_HOST", "h1"}},
       {"--help"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_FALSE(cli);
         EXPECT_NE(cli.error().text.find("[env: KORVEL_HOST=h1]"), std::string::npos);
         EXPECT_NE(cli.error().text.find("[env: KORVEL_TOKEN]"), std::string::npos);
         // Searches the whole help text, so the token's value may not appear under another heading
         // either.
         EXPECT_EQ(cli.error().text.find("secret"), std::string::npos);
       }},
      {{{"KORVEL_UPDATE_TOKEN", "u-secret"}},
       {"update", "-h"},
       [](const Result<Cli, Exit>& cli) {
         ASSERT_FALSE(cli);
         EXPECT_NE(cli.error().text.find("[env: KORVEL_UPDATE_TOKEN]"), std::string::npos);
         EXPECT_EQ(cli.error().text.find("u-secret"), std::string::npos);
       }},
  };

  for (const EnvCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.words));
    // Must be alive during both the parse and the check. It ends with each iteration, so one
    // case's variables do not reach the next.
    ScopedEnv env(test.env);
    test.check(run(test.words, product_environment()));
  }
}

// One lookup serves both parses, so it has to read the environment when it is called. A lookup
// that copied the variables when it was made would miss "first" as well, since it is made before
// the loop sets anything.
TEST(CliEnvironment, ValuesAreThoseOfTheMomentOfTheParse) {
  const EnvLookup lookup = product_environment();
  const std::vector<std::string> argv = {"korvel", "ls"};
  for (const std::string value : {"first", "second"}) {
    ScopedEnv env("KORVEL_PROFILE", value);
    // Goes through the two stages of the parse separately: the words are matched against a freshly
    // built command tree, and the matches are then turned into a Cli. Both stages must succeed
    // before the profile is compared.
    auto matches = parse_command_line(cli_root_command(), argv, lookup);
    ASSERT_TRUE(matches);
    auto cli = cli_from_matches(*matches);
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->profile, value);
  }
}

}  // namespace
}  // namespace korvel::cli
