// The declarations themselves, reading the parse result, and the pieces other groups include.

#include "cli_test_support.h"
#include "client/cli/help.h"
#include "client/cli/shared_args.h"

namespace korvel::cli {
namespace {

using testing::no_environment;

// Checks the command declarations as data, and the step that turns a parse result into typed
// values. One test walks the real root command, and the others read matches from small trees built
// here or pass hand-made read errors to `read_error_exit`. Parsing yields `Matches`, from which
// readers take values by argument id; a failed read becomes a `ReadError`, which is then turned
// into the text and status of an `Exit`. The small trees are parsed with no environment, so only
// their argv decides the result.
TEST(CliTree, EveryGroupNeedsASubcommandAndPrintsItsHelpAlone) {
  const Command& root = cli_root_command();
  std::size_t groups = 0;
  for (const Command* sub_row : root.subcommands) {
    const Command& sub = *sub_row;
    // Leaves out the help command and commands with no visible subcommands, since the rule below
    // is only about groups.
    if (sub.is_help_command || !sub.has_visible_subcommands()) continue;
    ++groups;
    EXPECT_TRUE(sub.subcommand_required && sub.arg_required_else_help) << sub.name;
    const std::string name(sub.name);
    auto cli = testing::run({name});
    ASSERT_FALSE(cli);
    // A group typed alone does not parse: its help text comes back as the error, with status 2.
    EXPECT_TRUE(cli.error().text.find("Usage: korvel " + name + " <COMMAND>") != std::string::npos)
        << cli.error().text;
    EXPECT_EQ(cli.error().status, 2);
  }
  // Keeps the loop from passing without having checked anything. Adding or removing a visible
  // group means changing this number.
  EXPECT_EQ(groups, 29u);
}

// A small tree read by a reader that disagrees with it.
constexpr Arg kProgArgs[] = {
    Arg{.id = "port", .long_name = "port", .value_name = "PORT", .kind = &kinds::kPort},
    Arg{.id = "name", .long_name = "name", .value_name = "NAME"}, kHelpFlag};
// Neither `port` nor `name` is marked as required, so a line without `--name` parses and the
// disagreement shows only when the value is read.
constexpr Command kProg{.name = "prog", .args = kProgArgs};

TEST(CliTree, ReadingAnArgumentAgainstItsDeclarationIsADefect) {
  const Command& root = kProg;
  const std::vector<std::string> argv = {"prog", "--port", "1"};

  struct ReadCase {
    std::function<ReadError(Matches&)> read;
    ReadError::Kind kind;
    std::string message;
  };
  // The first reader asks for an id that the tree does not declare, the second requires a value
  // that the tree leaves optional. `FieldReader` hands back a name regardless, and the error comes
  // out at `finish`.
  const std::vector<ReadCase> cases = {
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
    // Parsed again for each case because a reader takes the matches by mutable reference and may
    // remove values. Here argv starts with the program's name, unlike the words given to
    // `testing::run`.
    auto matches = parse_command_line(root, argv, no_environment());
    ASSERT_TRUE(matches);
    const ReadError error = test.read(*matches);
    EXPECT_EQ(error.kind, test.kind);
    EXPECT_EQ(error.message, test.message);
  }
}

TEST(CliTree, ReadingErrorsAreReportedAgainstTheRoot) {
  const Command& root = cli_root_command();
  const Exit missing = read_error_exit(root, missing_argument_error("tls"));
  // A missing argument is worded like a user's mistake, with the root's usage line and status 2.
  EXPECT_EQ(missing.text,
            "error: the following required argument was not provided: tls\n\n"
            "Usage: korvel [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(missing.status, 2);
  const Exit unknown = read_error_exit(root, unknown_subcommand_error("frob"));
  EXPECT_TRUE(unknown.text.starts_with("error: the subcommand 'frob' wasn't recognized\n"));
  const Exit defect = read_error_exit(root, ReadError{ReadError::Kind::Mismatch, "Mismatch x"});
  // A mismatch between reader and declaration prints its bare message, with no usage or hint, and
  // its status differs from the 2 of usage errors.
  EXPECT_EQ(defect.text, "Mismatch x\n");
  EXPECT_NE(defect.status, 2);
}

constexpr Arg kHelpOnly[] = {kHelpFlag};

// `task new` as the task group will declare it, with its shell command, which the agent flags'
// conflicts name through their placeholder.
const Command& task_tree() {
  static constexpr std::string_view kCommandId[] = {"cmd"};
  // Built once, on the first call. The function returns a reference to the tree, so the tree and
  // the rows it is made of are static and outlive the call.
  static const std::vector<Arg> args = [] {
    std::vector<Arg> out{Arg{.id = "cmd", .value_name = "CMD", .positional = true, .position = 1}};
    for (Arg arg : agent_task_arg_rows()) {
      for (std::string_view other : arg.conflicts_with) {
        // Replaces the placeholder with the id of the positional declared above, so the conflict
        // names an argument that exists in this tree. `arg` is a copy, so the shared rows stay as
        // they are.
        if (other == "$command_id") arg.conflicts_with = kCommandId;
      }
      out.push_back(arg);
    }
    out.push_back(kHelpFlag);
    return out;
  }();
  static const Command new_command{.name = "new", .args = args};
  static const Command* const subcommands[] = {&new_command, &kHelpCommand};
  static const Command root{.name = "korvel", .args = kHelpOnly, .subcommands = subcommands};
  return root;
}

TEST(CliTree, AgentFlagsOfTaskCommands) {
  const Command& root = task_tree();
  // An empty `expected` marks a line that must be refused with exactly the text in `error`;
  // otherwise `error` is not read.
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
    auto parsed = parse_command_line(root, test.argv, no_environment());
    if (!test.expected) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text, test.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().text;
    // The agent flags belong to `new`, so they are read from the subcommand's matches and not from
    // the root's.
    auto value = agent_task_args_from_matches(parsed->take_subcommand()->second);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->prompt, test.expected->prompt);
    EXPECT_EQ(value->agent, test.expected->agent);
    EXPECT_EQ(value->continue_agent, test.expected->continue_agent);
  }
}

}  // namespace
}  // namespace korvel::cli
