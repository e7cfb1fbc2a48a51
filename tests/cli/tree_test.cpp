// The declarations themselves, reading the parse result, and the pieces other groups include.

#include "cli_test_support.h"
#include "client/cli/help.h"
#include "client/cli/shared_args.h"

namespace korvel::cli {
namespace {

using testing::no_environment;

TEST(CliTree, EveryGroupNeedsASubcommandAndPrintsItsHelpAlone) {
  const Command root = build_cli_command(no_environment());
  std::size_t groups = 0;
  for (const Command& sub : root.subcommands) {
    if (sub.is_help_command || !sub.has_visible_subcommands()) continue;
    ++groups;
    EXPECT_TRUE(sub.subcommand_required && sub.arg_required_else_help) << sub.name;
    auto cli = testing::run({sub.name});
    ASSERT_FALSE(cli);
    EXPECT_TRUE(cli.error().text.find("Usage: korvel " + sub.name + " <COMMAND>") !=
                std::string::npos)
        << cli.error().text;
    EXPECT_EQ(cli.error().status, 2);
  }
  EXPECT_EQ(groups, 29u);
}

// A small tree read by a reader that disagrees with it.
TEST(CliTree, ReadingAnArgumentAgainstItsDeclarationIsADefect) {
  Command root{.name = "prog",
               .args = {Arg{.id = "port", .kind = kinds::port()}, Arg{.id = "name"}}};
  prepare_command_tree(root, no_environment());
  const std::vector<std::string> argv = {"prog", "--port", "1"};

  struct ReadCase {
    std::function<ReadError(Matches&)> read;
    ReadError::Kind kind;
    std::string message;
  };
  const std::vector<ReadCase> cases = {
      {[](Matches& m) { return m.take_values<std::string>("port").error(); },
       ReadError::Kind::Mismatch,
       "Mismatch between definition and access of `port`. Could not downcast to text, need to "
       "downcast to u16"},
      {[](Matches& m) { return m.take_values<std::string>("nmae").error(); },
       ReadError::Kind::Mismatch,
       "Mismatch between definition and access of `nmae`. Unknown argument or group id.  Make "
       "sure you are using the argument id and not the short or long flags"},
      {[](Matches& m) {
         FieldReader r(m);
         std::string name = r.required<std::string>("name");
         return r.finish(name).error();
       },
       ReadError::Kind::MissingRequiredArgument,
       "the following required argument was not provided: name"},
  };
  for (const ReadCase& test : cases) {
    auto matches = parse_command_line(root, argv);
    ASSERT_TRUE(matches);
    const ReadError error = test.read(*matches);
    EXPECT_EQ(error.kind, test.kind);
    EXPECT_EQ(error.message, test.message);
  }
}

TEST(CliTree, ReadingErrorsAreReportedAgainstAFreshTree) {
  const Command root = build_cli_command(no_environment());
  const Exit missing = read_error_exit(root, missing_argument_error("tls"));
  EXPECT_EQ(missing.text,
            "error: the following required argument was not provided: tls\n\n"
            "Usage: korvel [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(missing.status, 2);
  const Exit unknown = read_error_exit(root, unknown_subcommand_error("frob"));
  EXPECT_TRUE(unknown.text.starts_with("error: the subcommand 'frob' wasn't recognized\n"));
  const Exit defect = read_error_exit(root, ReadError{ReadError::Kind::Mismatch, "Mismatch x"});
  EXPECT_EQ(defect.text, "Mismatch x\n");
  EXPECT_NE(defect.status, 2);
}

// `node members` as the node group will include it.
Command members_tree() {
  Command root{.name = "korvel",
               .subcommands = {add_node_members_subcommands(Command{.name = "members"})}};
  prepare_command_tree(root, no_environment());
  return root;
}

TEST(CliTree, NodeMembersSubcommands) {
  const Command root = members_tree();
  struct Case {
    std::vector<std::string> argv;
    std::function<void(Result<Matches, Exit>&)> check;
  };
  auto read = [](Matches& matches) {
    auto members = matches.take_subcommand();
    return node_members_command_from_matches(members->second);
  };
  const std::vector<Case> cases = {
      {{"korvel", "members", "admit", "node-id", "not-hex"},
       [&](Result<Matches, Exit>& parsed) {
         ASSERT_TRUE(parsed);
         auto value = read(*parsed);
         ASSERT_TRUE(value);
         auto& admit = std::get<node_members::Admit>(*value);
         EXPECT_EQ(admit.node, "node-id");
         EXPECT_EQ(admit.identity, "not-hex");
       }},
      {{"korvel", "members", "revoke", "abc"},
       [&](Result<Matches, Exit>& parsed) {
         ASSERT_TRUE(parsed);
         auto value = read(*parsed);
         ASSERT_TRUE(value);
         EXPECT_FALSE(std::get<node_members::Revoke>(*value).yes);
       }},
      {{"korvel", "members", "admit", "node-id"},
       [](Result<Matches, Exit>& parsed) {
         ASSERT_FALSE(parsed);
         EXPECT_EQ(parsed.error().text,
                   "error: the following required arguments were not provided:\n  <IDENTITY>\n\n"
                   "Usage: korvel members admit <NODE> <IDENTITY>\n\n"
                   "For more information, try '--help'.\n");
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.argv));
    auto parsed = parse_command_line(root, test.argv);
    test.check(parsed);
  }
}

// `task new` as the task group will declare it, with its shell command.
Command task_tree() {
  Command root{.name = "korvel",
               .subcommands = {add_agent_task_args(
                   Command{.name = "new", .args = {Arg{.id = "cmd", .positional = true}}}, "cmd")}};
  prepare_command_tree(root, no_environment());
  return root;
}

TEST(CliTree, AgentFlagsOfTaskCommands) {
  const Command root = task_tree();
  struct Case {
    std::vector<std::string> argv;
    std::optional<AgentTaskArgs> expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"korvel", "new", "--prompt", "p"}, AgentTaskArgs{"p", std::nullopt, {}, {}, false}, ""},
      {{"korvel", "new", "echo", "--agent", "codex", "--continue-agent"},
       AgentTaskArgs{std::nullopt, TaskAgentKind::Codex, {}, {}, true},
       ""},
      {{"korvel", "new", "echo", "--prompt", "p"},
       std::nullopt,
       "error: the argument '[CMD]' cannot be used with '--prompt <PROMPT>'\n\n"
       "Usage: korvel new <CMD>\n\nFor more information, try '--help'.\n"},
      {{"korvel", "new", "--agent", "openrouter"},
       std::nullopt,
       "error: invalid value 'openrouter' for '--agent <AGENT>'\n"
       "  [possible values: claude, codex, opencode]\n\n"
       "  tip: a similar value exists: 'opencode'\n\n"
       "For more information, try '--help'.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.argv));
    auto parsed = parse_command_line(root, test.argv);
    if (!test.expected) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text, test.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().text;
    auto value = agent_task_args_from_matches(parsed->take_subcommand()->second);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->prompt, test.expected->prompt);
    EXPECT_EQ(value->agent, test.expected->agent);
    EXPECT_EQ(value->continue_agent, test.expected->continue_agent);
  }
}

}  // namespace
}  // namespace korvel::cli
