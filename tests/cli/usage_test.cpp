// Command lines that end the program before any command runs: usage errors, help and version.

#include "cli_test_support.h"

namespace korvel::cli {
namespace {

using testing::run;

// A well-formed UUID of 36 characters, so a row that passes it gets beyond the ID check and
// reaches the fault it is about. The length matters in the `--worker` row: two copies joined by a
// comma fail with "found `,` at 36", the offset right after the first copy, which shows that the
// comma does not split the value into two IDs.
constexpr const char* kU1 = "6f1e2d3c-0000-4000-8000-000000000001";
// The closing hint shared by the reports, with the blank line before it and the final newline
// built in. Text placed in front must therefore not end in a newline of its own. It is a plain
// character pointer, so rows that join it straight to a string literal wrap it in std::string
// first; two pointers cannot be added.
constexpr const char* kMoreInfo = "\n\nFor more information, try '--help'.\n";

// One refused command line and the report it must print. The program's own name is not among the
// words, although the expected usage lines do begin with `korvel`.
struct UsageCase {
  // Words as a shell would have split them already, one element for each. `{"--port", "70000"}`
  // gives an option and its value as two words, while `{"--port=-1"}` is one word, the form that
  // lets a value begin with a dash.
  std::vector<std::string> words;
  // The complete report, from "error: " to the last newline. It is compared for equality, so a
  // changed space, quote or line break in a message fails the row.
  std::string text;
};

// Builds a report in which the usage line follows the error directly. `("unexpected argument
// 'extra' found", "korvel ls")` becomes the error line, a blank line, "Usage: korvel ls", and then
// the hint. `error` may span lines, as in the rows that list missing arguments one to a line, but
// must not carry the "error: " prefix. Reports with a tip are spelled out in their rows, because
// the tip stands between the error and the usage.
std::string with_usage(const std::string& error, const std::string& usage) {
  return "error: " + error + "\n\nUsage: " + usage + kMoreInfo;
}

// Builds a report with no usage line, the form expected when an option lacks its value or a value
// is refused. Such a message already names the argument, as in "invalid value '70000' for '--port
// <PORT>'". Refused values that also earn a tip are written out in full in the table, since the
// tip has to come before the hint.
std::string without_usage(const std::string& error) {
  return "error: " + error + kMoreInfo;
}

// Pins the wording, the output stream and the status of refused command lines. Rows do not depend
// on one another, so one can be added to the group it fits without touching the rest. Several rows
// hold neighbouring cases apart: `--host` followed by the known option `--tls` is missing its
// value, whereas `--arg` followed by the unknown `-x` is reported as an unexpected argument.
TEST(CliUsage, UsageErrorsPrintTheirReportAndExitWithStatusTwo) {
  // A std::string copy, so that rows can write `u1 + "," + u1` and splice the ID into expected
  // messages; the constant itself is a pointer and has no such operator.
  const std::string u1 = kU1;
  // Numeric rows sit just outside a range: 4294967296 is one above the highest `--pid`, and 0 one
  // below the lowest `--minutes`. The quoted value is what was typed, while the reason after it
  // may show a normalised form: `v1.2` is explained as "1.2", and `0H` as "0h", but the capital in
  // `V1.2.3` stays. In conflict rows the usage line keeps the argument named first in the error
  // and drops those it clashes with, so `--version` with `--match-node` and `--cluster` leaves
  // `--version <X.Y.Z> --cluster`. Usage lines put options before positionals, whatever order was
  // typed.
  const std::vector<UsageCase> cases = {
      // Unknown words. After an unknown option the usage line is the command's own, never one
      // that shows the suggested option as if it had been typed.
      {{"--hots", "x", "ls"},
       "error: unexpected argument '--hots' found\n\n"
       "  tip: a similar argument exists: '--host'\n\n"
       "Usage: korvel [OPTIONS] <COMMAND>" +
           std::string(kMoreInfo)},
      {{"--versoin"},
       "error: unexpected argument '--versoin' found\n\n"
       "  tip: a similar argument exists: '--version'\n\n"
       "Usage: korvel [OPTIONS] <COMMAND>" +
           std::string(kMoreInfo)},
      {{"--host", "h", "--prot", "1", "ls"},
       "error: unexpected argument '--prot' found\n\n"
       "  tip: a similar argument exists: '--port'\n\n"
       "Usage: korvel [OPTIONS] <COMMAND>" +
           std::string(kMoreInfo)},
      {{"team", "create", "-n", "x", "--nmae", "y"},
       "error: unexpected argument '--nmae' found\n\n"
       "  tip: a similar argument exists: '--name'\n\n"
       "Usage: korvel team create [OPTIONS] --name <NAME>" +
           std::string(kMoreInfo)},
      {{"ls", "--host", "h"}, with_usage("unexpected argument '--host' found", "korvel ls")},
      {{"ls", "extra"}, with_usage("unexpected argument 'extra' found", "korvel ls")},
      {{"rename-node", "-5", "x"},
       "error: unexpected argument '-5' found\n\n"
       "  tip: to pass '-5' as a value, use '-- -5'\n\n"
       "Usage: korvel rename-node <NODE_ID> <NAME>" +
           std::string(kMoreInfo)},
      {{"frobnicate"},
       with_usage("unrecognized subcommand 'frobnicate'", "korvel [OPTIONS] <COMMAND>")},
      {{"daemon", "statsu"},
       "error: unrecognized subcommand 'statsu'\n\n"
       "  tip: some similar subcommands exist: 'start', 'status'\n\n"
       "Usage: korvel daemon <COMMAND>" +
           std::string(kMoreInfo)},
      {{"--", "ls"},
       "error: unexpected argument '--' found\n\n"
       "  tip: subcommand 'ls' exists; to use it, remove the '--' before it\n\n"
       "Usage: korvel [OPTIONS] <COMMAND>" +
           std::string(kMoreInfo)},
      {{"team", "status", "--json"},
       with_usage("unexpected argument '--json' found", "korvel team status")},
      {{"team", "create", "-n", "x", "--arg", "-x"},
       with_usage("unexpected argument '-x' found", "korvel team create [OPTIONS] --name <NAME>")},
      {{"--tls=true", "ls"},
       with_usage("unexpected value 'true' for '--tls' found; no more were expected",
                  "korvel --tls <COMMAND>")},
      {{"help", "nope"},
       with_usage("unrecognized subcommand 'nope'", "korvel [OPTIONS] <COMMAND>")},

      // Values.
      {{"--host"}, without_usage("a value is required for '--host <HOST>' but none was supplied")},
      {{"--host", "--tls", "ls"},
       without_usage("a value is required for '--host <HOST>' but none was supplied")},
      {{"--port", "70000", "ls"},
       without_usage("invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535")},
      {{"--port=-1", "ls"},
       without_usage("invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535")},
      {{"install", "--port", "abc"},
       without_usage("invalid value 'abc' for '--port <PORT>': invalid digit found in string")},
      {{"adopt", "-p", "4294967296"},
       without_usage(
           "invalid value '4294967296' for '--pid <PID>': 4294967296 is not in 0..=4294967295")},
      {{"docs", "search", "a", "--limit", "18446744073709551616"},
       without_usage("invalid value '18446744073709551616' for '--limit <LIMIT>': number too "
                     "large to fit in target type")},
      {{"team", "inbox", u1, "--since=-1"},
       without_usage("invalid value '-1' for '--since <SINCE>': invalid digit found in string")},
      {{"send", "nope", "hi"},
       without_usage("invalid value 'nope' for '<SESSION>': invalid character: found `n` at 0")},
      {{"team", "merge", u1, "--worker", u1 + "," + u1},
       without_usage("invalid value '" + u1 + "," + u1 +
                     "' for '--worker <SESSION_ID>': invalid character: found `,` at 36")},
      {{"export", u1, "--format", "xml"},
       without_usage("invalid value 'xml' for '--format <FORMAT>'\n"
                     "  [possible values: text, json]")},
      {{"guide", "Teams"},
       "error: invalid value 'Teams' for '[TOPIC]'\n"
       "  [possible values: setup, sessions, teams, tasks, reports, projects, mcp, all]\n\n"
       "  tip: a similar value exists: 'teams'" +
           std::string(kMoreInfo)},
      {{"team", "create", "-n", "x", "--agent", "Claude"},
       "error: invalid value 'Claude' for '--agent <AGENT>'\n"
       "  [possible values: claude, codex, opencode, openrouter, copilot, llama, custom]\n\n"
       "  tip: a similar value exists: 'claude'" +
           std::string(kMoreInfo)},
      {{"team", "create", "-n", "x", "--permission-mode", "accept-edits"},
       "error: invalid value 'accept-edits' for '--permission-mode <PERMISSION_MODE>'\n"
       "  [possible values: bypass, accept_edits, plan]\n\n"
       "  tip: a similar value exists: 'accept_edits'" +
           std::string(kMoreInfo)},
      {{"logs", "perf", "start", "--client", "c", "--minutes", "0"},
       without_usage("invalid value '0' for '--minutes <MINUTES>': 0 is not in 1..=4294967295")},
      {{"node", "members", "admit", "node-id"},
       "error: the following required arguments were not provided:\n  <IDENTITY>\n\n"
       "Usage: korvel node members admit <NODE> <IDENTITY>" +
           std::string(kMoreInfo)},
      {{"internal", "plugin-exec", "prog"},
       with_usage("unexpected argument 'prog' found",
                  "korvel internal plugin-exec [OPTIONS] <ARGV>...")},
      {{"internal", "plugin-exec", "--env", "A", "--", "prog"},
       without_usage("invalid value 'A' for '--env <ENV>': 'A' is not key=value")},
      {{"logs", "app", "--client", "c", "--node", "nope"},
       without_usage(
           "invalid value 'nope' for '--node <NODE>': invalid character: found `n` at 0")},
      {{"update", "--version", "1.02.3"},
       without_usage("invalid value '1.02.3' for '--version <X.Y.Z>': invalid release version "
                     "1.02.3 (expected X.Y.Z without leading zeros)")},
      {{"update-node", "--version", "v1.2"},
       without_usage("invalid value 'v1.2' for '--version <X.Y.Z>': invalid release version 1.2 "
                     "(expected X.Y.Z without leading zeros)")},
      {{"update", "--version", "V1.2.3"},
       without_usage("invalid value 'V1.2.3' for '--version <X.Y.Z>': invalid release version "
                     "V1.2.3 (expected X.Y.Z without leading zeros)")},
      {{"pairing", "generate", "--expires", "0H"},
       without_usage("invalid value '0H' for '--expires <EXPIRES>': invalid expiry `0h`: use a "
                     "number with m, h or d (30m, 24h, 7d), or never")},
      {{"pairing", "set", "--expires", "+h"},
       without_usage("invalid value '+h' for '--expires <EXPIRES>': invalid expiry `+h`: use a "
                     "number with m, h or d (30m, 24h, 7d), or never")},
      {{"pairing", "set", "--expires", "10"},
       without_usage("invalid value '10' for '--expires <EXPIRES>': invalid expiry `10`: use a "
                     "number with m, h or d (30m, 24h, 7d), or never")},
      {{"pairing", "set", "--expires", "307445734561825861d"},
       without_usage("invalid value '307445734561825861d' for '--expires <EXPIRES>': invalid "
                     "expiry `307445734561825861d`: use a number with m, h or d (30m, 24h, 7d), "
                     "or never")},

      // Repeats, conflicts and requirements.
      {{"--host", "a", "--host", "b", "ls"},
       with_usage("the argument '--host <HOST>' cannot be used multiple times",
                  "korvel [OPTIONS] <COMMAND>")},
      {{"send", u1, "p", "--detach", "--detach"},
       with_usage("the argument '--detach' cannot be used multiple times",
                  "korvel send [OPTIONS] <SESSION> <PROMPT>")},
      {{"install", "--user-secret", "s", "--pairing-code"},
       with_usage("the argument '--user-secret <USER_SECRET>' cannot be used with '--pairing-code'",
                  "korvel install --user-secret <USER_SECRET>")},
      {{"install", "--pairing-code-file", "f", "--user-secret", "s", "--pairing-code"},
       with_usage("the argument '--pairing-code-file <PAIRING_CODE_FILE>' cannot be used with:\n"
                  "  --user-secret <USER_SECRET>\n"
                  "  --pairing-code",
                  "korvel install --pairing-code-file <PAIRING_CODE_FILE>")},
      {{"update-node", "--match-node", "n"},
       with_usage("the following required arguments were not provided:\n  --cluster",
                  "korvel update-node --cluster --match-node <NAME>")},
      {{"update-node", "--version", "1.2.3", "--match-node", "n", "--cluster"},
       with_usage("the argument '--version <X.Y.Z>' cannot be used with '--match-node <NAME>'",
                  "korvel update-node --version <X.Y.Z> --cluster")},
      {{"clients", "ls", "--node", u1, "--all"},
       with_usage("the argument '--node <NODE>' cannot be used with '--all'",
                  "korvel clients ls --node <NODE>")},
      {{"team", "send", u1, "--message", "m", "--to", u1, "--broadcast"},
       with_usage("the argument '--to <TO>' cannot be used with '--broadcast'",
                  "korvel team send --message <MESSAGE> --to <TO> <TEAM_ID>")},
      {{"team", "report", u1, "--failure", "--success"},
       with_usage("the argument '--failure' cannot be used with '--success'",
                  "korvel team report --failure <TEAM_ID>")},
      {{"team", "create", "-n", "x", "--agent", "custom"},
       with_usage(
           "the following required arguments were not provided:\n  --custom-cmd <CUSTOM_CMD>",
           "korvel team create --name <NAME> --agent <AGENT> --custom-cmd <CUSTOM_CMD>")},

      // Missing arguments and commands.
      {{"--tls"},
       with_usage(
           "'korvel' requires a subcommand but one was not provided\n"
           "  [subcommands: new, ls, send, attach, kill, cluster-status, adopt, guide, docs, ps, "
           "version, install, rename-node, update, update-node, discover, daemon, cert, open, "
           "tag, team, agent, export, logs, clients, internal, plugin, factory, github, node, "
           "watch-token, workspace, history, task, report, mcp, doctor, notes, time, settings, "
           "agent-cli, tool, lessons, agents, file, git, profile, pairing, identity, help]",
           "korvel [OPTIONS] <COMMAND>")},
      {{"send"},
       with_usage("the following required arguments were not provided:\n  <SESSION>\n  <PROMPT>",
                  "korvel send <SESSION> <PROMPT>")},
      {{"send", u1, "--detach"},
       with_usage("the following required arguments were not provided:\n  <PROMPT>",
                  "korvel send --detach <SESSION> <PROMPT>")},
      {{"docs", "search", "--limit", "3"},
       with_usage("the following required arguments were not provided:\n  <QUERY>...",
                  "korvel docs search --limit <LIMIT> <QUERY>...")},
      {{"docs", "read", "--section", "s"},
       with_usage("the following required arguments were not provided:\n  <PAGE>",
                  "korvel docs read --section <SECTION> <PAGE>")},
      {{"watch-token", "create"},
       with_usage("the following required arguments were not provided:\n  --label <LABEL>",
                  "korvel watch-token create --label <LABEL>")},
      {{"local-node", "demote"},
       with_usage("the following required arguments were not provided:\n  --dir <DIR>",
                  "korvel local-node demote --dir <DIR>")},
      {{"team", "handoff", u1},
       with_usage("the following required arguments were not provided:\n  --prompt <PROMPT>",
                  "korvel team handoff --prompt <PROMPT> <TEAM_ID>")},
      {{"agents", "vars", "set", "NAME"},
       with_usage("the following required arguments were not provided:\n  <VALUE>",
                  "korvel agents vars set <NAME> <VALUE>")},
      {{"profile", "use"},
       with_usage("the following required arguments were not provided:\n  <NAME>",
                  "korvel profile use <NAME>")},
  };

  for (const UsageCase& test : cases) {
    // The rows share the same expectation lines, so a failure would not tell which command line
    // caused it. The trace adds the words to the message and ends with the iteration, which keeps
    // it from labelling the next row.
    SCOPED_TRACE(::testing::PrintToString(test.words));
    // The result is true when the words lead to a command and false when the program should end at
    // once; in the second case `error()` carries the text, the stream and the exit status.
    auto cli = run(test.words);
    // A fatal assertion, because the lines below read `error()`, which has a meaning only when the
    // result is false. It leaves the whole test, so rows after an accepted command line are not
    // tried in that run.
    ASSERT_FALSE(cli);
    // These three checks are non-fatal: a row with the wrong text still has its stream and status
    // checked, and the loop carries on with the next row.
    EXPECT_EQ(cli.error().text, test.text);
    EXPECT_TRUE(cli.error().to_stderr);
    EXPECT_EQ(cli.error().status, 2);
  }
}

// One command line that yields a help or version page. Pages are long and change often in their
// middle, so a row fixes the beginning, some passages and some forbidden words instead of the
// whole text. Rows fill the members by position, so a new member belongs at the end or needs a
// change in each row.
struct PageCase {
  std::vector<std::string> words;
  // False when the page was asked for, by an option or by `help`. True when the program or a group
  // such as `team` was typed with nothing after it: the page then counts as an error report.
  bool to_stderr;
  // Goes together with the stream in this table: 0 with standard output, 2 with standard error.
  int status;
  // Compared with the start of the page alone. That is enough to tell the two help forms apart:
  // `logs --help` opens with a sentence ending in a full stop and goes on with a second paragraph,
  // while `logs -h` has no full stop and moves straight on to "Usage:".
  std::string starts_with;
  // Passages looked for anywhere in the page, independently of each other, so their order in the
  // list proves nothing. To check that lines are adjacent, put them into one passage, as the root
  // page does with `--help` and `--version`. A leading newline ties a passage to the start of a
  // line.
  std::vector<std::string> contains;
  // Texts that must appear nowhere in the page. For the root page they include `local-node`, which
  // works when typed but is hidden from the list. The two spaces in "  project" aim at a command
  // entry, so the word after a single space in a sentence would not trip it.
  std::vector<std::string> absent;
};

// Covers requested pages and the pages shown for a bare program or group. `-V` followed by `ls`
// still prints the version, and `profile help ls` resolves the short name to `korvel profile
// list`. The version rows hold the number itself, so they have to change along with it.
TEST(CliUsage, HelpAndVersionPages) {
  // Empty braces for the last two members mean that nothing more is checked than stream, status
  // and beginning, because the loops over them then run zero times. Empty braces in first place
  // are different: they stand for the program typed without words.
  const std::vector<PageCase> cases = {
      {{"--version"}, false, 0, "korvel 1.15.71\n", {}, {}},
      {{"-V", "ls"}, false, 0, "korvel 1.15.71\n", {}, {}},
      // The program alone prints its help where errors go.
      {{},
       true,
       2,
       "Korvel CLI client\n\nUsage: korvel [OPTIONS] <COMMAND>\n\nCommands:\n"
       "  new             Create a new Claude session\n"
       "  ls              List all sessions\n",
       {"\n  help            Print this message or the help of the given subcommand(s)\n\n"
        "Options:\n"
        "      --host <HOST>          Daemon host address. Overrides the active profile "
        "[env: KORVEL_HOST=]\n",
        "      --tls                  Force TLS also for loopback; every other host always uses "
        "TLS [env: KORVEL_TLS=]\n",
        " [env: KORVEL_TOKEN]\n",
        "  -h, --help                 Print help\n"
        "  -V, --version              Print version\n\n"
        "AI assistants: run `korvel guide` for the agent manual (setup, sessions, teams, tasks, "
        "reports, MCP).\n"},
       {"local-node", "update-daemon", "  project", "aliases"}},
      {{"--help"}, false, 0, "Korvel CLI client\n", {"  cluster-status  Show cluster status"}, {}},
      // A group typed alone prints its help as a usage error; hidden groups too.
      {{"local-node"},
       true,
       2,
       "The node the desktop app runs itself on this computer (local mode). Used by the app; "
       "nothing is registered with the OS\n\nUsage: korvel local-node <COMMAND>\n",
       {"\n  setup    Write (or refresh)"},
       {}},
      {{"team"}, true, 2, "Manage agent teams", {"\n\nAgent manual: `korvel guide teams`.\n"}, {}},
      {{"help", "daemon", "status"},
       false,
       0,
       "Show daemon status: installed, version, running\n\n"
       "Usage: korvel daemon status [OPTIONS]\n\n"
       "Options:\n"
       "      --json  Print the korveld service as JSON (installed, user install, state, binary, "
       "config) for a script or the app to parse\n"
       "  -h, --help  Print help\n",
       {},
       {}},
      {{"profile", "help", "ls"},
       false,
       0,
       "List saved profiles\n\nUsage: korvel profile list\n",
       {},
       {}},
      {{"update", "-h"},
       false,
       0,
       "Pull a fresh `korvel` CLI binary and replace this binary in place\n\n"
       "Usage: korvel update [OPTIONS]\n",
       {"      --remote-token <REMOTE_TOKEN>  Bearer token for the remote URL. Defaults to "
        "`$KORVEL_UPDATE_TOKEN`, then the local node's configured `[update].token` "
        "[env: KORVEL_UPDATE_TOKEN]\n",
        "  -h, --help                         Print help (see more with '--help')\n"},
       {"--channel"}},
      {{"logs", "--help"},
       false,
       0,
       "Fetch diagnostic logs from the daemon, or from a connected Korvel app.\n\n"
       "`korvel logs daemon` returns",
       {},
       {}},
      {{"logs", "-h"},
       false,
       0,
       "Fetch diagnostic logs from the daemon, or from a connected Korvel app\n\nUsage:",
       {},
       {}},
      {{"guide", "--help"},
       false,
       0,
       "Print the Korvel guide for AI assistants",
       {"Arguments:\n"
        "  [TOPIC]\n"
        "          Section to print. Omit for the index\n\n"
        "          Possible values:\n"
        "          - setup:    Connect to a daemon: profiles, tokens, env vars, TLS, clusters\n"
        "          - sessions: Start, brief and stop agent sessions without flooding your "
        "context\n",
        "          - all:      Every topic at once\n\n"
        "Options:\n"
        "  -h, --help\n"
        "          Print help (see a summary with '-h')\n"},
       {}},
      {{"new", "-h"},
       false,
       0,
       "Create a new Claude session\n\n"
       "Usage: korvel new [OPTIONS]\n\n"
       "Options:\n"
       "  -d, --dir <DIR>    Working directory for the session [default: .]\n"
       "      --name <NAME>  Optional session name\n"
       "  -h, --help         Print help\n",
       {},
       {}},
      {{"tag", "-h"},
       false,
       0,
       "Set tags on a session (replaces all existing tags)\n\n"
       "Usage: korvel tag <SESSION> [TAG]...\n\n"
       "Arguments:\n"
       "  <SESSION>  Session ID (UUID)\n"
       "  [TAG]...   Tags to set. Pass none to clear all tags\n",
       {},
       {}},
  };

  for (const PageCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.words));
    auto cli = run(test.words);
    // Holds for the rows with status 0 as well. A printed help page is delivered through `error()`
    // too, since the program ends there without a command to carry out.
    ASSERT_FALSE(cli);
    // Valid for the rest of the iteration, as `cli` lives until the closing brace. The name is the
    // CLI's result type here, not the C library's exit function.
    const Exit& exit = cli.error();
    EXPECT_EQ(exit.to_stderr, test.to_stderr);
    EXPECT_EQ(exit.status, test.status);
    // Prints the actual page on a mismatch, since a failed prefix test would otherwise show just
    // "false".
    EXPECT_TRUE(exit.text.starts_with(test.starts_with)) << exit.text;
    for (const std::string& part : test.contains) {
      // `find` gives `npos` when the passage does not occur, so being different from `npos` means
      // present. The page is printed after the passage because the comparison itself would show
      // two bare numbers.
      EXPECT_NE(exit.text.find(part), std::string::npos) << part << "\n--- in ---\n" << exit.text;
    }
    for (const std::string& part : test.absent) {
      // The reverse test: `npos` is the wanted outcome. It names the forbidden text, and the trace
      // above names the command line.
      EXPECT_EQ(exit.text.find(part), std::string::npos) << part;
    }
  }
}

}  // namespace
}  // namespace korvel::cli
