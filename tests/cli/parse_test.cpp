// Command lines that parse, and the typed values they yield.

#include <functional>

#include "cli_test_support.h"
#include "client/cli/gen/commands.h"
#include "core/product.h"

namespace korvel::cli {
namespace {

using testing::get;
using testing::run;
using testing::uuid;

// Runs whole command lines through the real parser and checks the typed values that come out. Each
// row of one table pairs the words typed after the program name with a check, and a single loop at
// the end parses the words, stops at a refusal and passes the parsed `Cli` to the check. A check
// picks the top-level command with `get`, which gives a pointer, and picks a group's subcommand
// with `std::get` on the variant inside it, which throws if another alternative was parsed. Rows
// share nothing but the UUID constants, so their order does not matter.
constexpr const char* kU1 = "6f1e2d3c-0000-4000-8000-000000000001";
constexpr const char* kU2 = "6f1e2d3c-0000-4000-8000-000000000002";
constexpr const char* kU3 = "6f1e2d3c-0000-4000-8000-000000000003";

// One row of the table. `words` leaves out the program name, and `check` is called only after the
// parse has succeeded, so it may read `Cli` without testing for an error first.
struct ParseCase {
  std::vector<std::string> words;
  std::function<void(const Cli&)> check;
};

// An ASSERT inside a check returns from that lambda alone, so the loop goes on to the next row.
// Checks use it where a null pointer would otherwise be dereferenced by the lines after it.
TEST(CliParse, CommandLinesYieldTheirTypedValues) {
  const std::vector<ParseCase> cases = {
      // Global options: nothing is defaulted by the parser.
      {{"ls"},
       [](const Cli& c) {
         // These fields tell "not given" apart from any value, so an unset one reads as false
         // here. A default filled in by the parser would make its field true and fail the row.
         EXPECT_FALSE(c.host || c.port || c.token || c.nodes || c.identity || c.profile);
         EXPECT_FALSE(c.tls);
         // A flag that is off looks the same whether or not anyone typed it, so its source is
         // recorded beside it. `tls` has the source Default, while a token that was not given has
         // no source at all.
         EXPECT_EQ(c.sources.tls, ValueSource::Default);
         EXPECT_FALSE(c.sources.token);
         EXPECT_NE(get<commands::Ls>(c.command), nullptr);
       }},
      {{"--host", "h", "--port", "0", "--token", "t", "--tls", "--identity", "i", "--profile", "p",
        "ps"},
       [](const Cli& c) {
         EXPECT_EQ(c.host, "h");
         // Zero is an accepted port and is still different from no port: an unset field compares
         // unequal to 0, so this passes only if the value was stored.
         EXPECT_EQ(c.port, 0);
         EXPECT_EQ(c.token, "t");
         EXPECT_TRUE(c.tls);
         EXPECT_EQ(c.identity, "i");
         EXPECT_EQ(c.profile, "p");
         // The source follows the value: the same field is empty in the row above, where no token
         // was typed.
         EXPECT_EQ(c.sources.token, ValueSource::CommandLine);
         EXPECT_NE(get<commands::Ps>(c.command), nullptr);
       }},
      {{"--nodes", "a:1,b:2", "--nodes", "c:3", "ls"},
       [](const Cli& c) {
         // A comma splits one occurrence and a repeated option appends to the list, so two
         // occurrences give three entries in the order typed.
         EXPECT_EQ(c.nodes, (std::vector<std::string>{"a:1", "b:2", "c:3"}));
       }},
      {{"--port", "+8080", "ls"}, [](const Cli& c) { EXPECT_EQ(c.port, 8080); }},
      // A word that names a command is still the value of the option before it.
      {{"--profile", "daemon", "daemon", "status"},
       [](const Cli& c) {
         EXPECT_EQ(c.profile, "daemon");
         auto* daemon = get<commands::Daemon>(c.command);
         ASSERT_NE(daemon, nullptr);
         // The first `daemon` was used up as the profile's name, so the second one selects the
         // group and `status` its subcommand.
         EXPECT_FALSE(std::get<daemon::Status>(daemon->command).json);
       }},

      // Sessions and terminals.
      {{"new"},
       [](const Cli& c) {
         auto* v = get<commands::New>(c.command);
         ASSERT_NE(v, nullptr);
         // The directory falls back to "." while the name stays unset, so later code can tell an
         // unnamed session from a named one.
         EXPECT_EQ(v->dir, ".");
         EXPECT_FALSE(v->name);
       }},
      {{"new", "-d", "/work", "--name", "alpha"},
       [](const Cli& c) {
         auto* v = get<commands::New>(c.command);
         ASSERT_NE(v, nullptr);
         EXPECT_EQ(v->dir, "/work");
         EXPECT_EQ(v->name, "alpha");
       }},
      {{"send", kU1, "do it", "--detach"},
       [](const Cli& c) {
         auto* v = get<commands::Send>(c.command);
         ASSERT_NE(v, nullptr);
         EXPECT_EQ(v->session, uuid(kU1));
         // The prompt is a single word of the command line, spaces included, and an option may
         // still follow the positional values.
         EXPECT_EQ(v->prompt, "do it");
         EXPECT_TRUE(v->detach);
       }},
      {{"adopt"},
       [](const Cli& c) {
         auto* v = get<commands::Adopt>(c.command);
         ASSERT_NE(v, nullptr);
         // Unlike `new` and `open`, `adopt` gives its directory no default, so all three fields
         // stay unset.
         EXPECT_FALSE(v->pid || v->name || v->dir);
       }},
      {{"adopt", "-p", "4294967295"},
       [](const Cli& c) { EXPECT_EQ(get<commands::Adopt>(c.command)->pid, 4294967295u); }},
      {{"open", "-s", "zsh"},
       [](const Cli& c) {
         auto* v = get<commands::Open>(c.command);
         ASSERT_NE(v, nullptr);
         EXPECT_EQ(v->shell, "zsh");
         // Naming a shell leaves the directory's own default in place.
         EXPECT_EQ(v->dir, ".");
       }},
      {{"tag", kU1},
       [](const Cli& c) { EXPECT_TRUE(get<commands::Tag>(c.command)->tags.empty()); }},
      {{"tag", kU1, "a", "b", "c"},
       [](const Cli& c) {
         // Every word after the session goes into the list in order. With no such words the list
         // is empty and the line still parses, as the row before shows.
         EXPECT_EQ(get<commands::Tag>(c.command)->tags, (std::vector<std::string>{"a", "b", "c"}));
       }},
      {{"export", kU1},
       [](const Cli& c) { EXPECT_EQ(get<commands::Export>(c.command)->format, "text"); }},
      {{"export", kU1, "--format", "json"},
       [](const Cli& c) { EXPECT_EQ(get<commands::Export>(c.command)->format, "json"); }},

      // The node on this machine.
      {{"install", "--port", "8080", "--pairing-code-file", "code.txt", "--user"},
       [](const Cli& c) {
         auto* v = get<commands::Install>(c.command);
         ASSERT_NE(v, nullptr);
         // `--port` typed after `install` fills the command's own field, which is separate from
         // the global `port` on `Cli`.
         EXPECT_EQ(v->port, 8080);
         EXPECT_EQ(v->pairing_code_file, std::filesystem::path("code.txt"));
         EXPECT_TRUE(v->user);
         // The code read from a file and the code given directly are separate fields, and filling
         // the first leaves the second unset.
         EXPECT_FALSE(v->pairing_code || v->json || v->bind);
       }},
      {{"local-node", "setup", "--dir", "/d"},
       [](const Cli& c) {
         auto& v = std::get<local_node::Setup>(get<commands::LocalNode>(c.command)->command);
         EXPECT_EQ(v.dir, std::filesystem::path("/d"));
         // The setup command has a default port, whereas the global `--port` and the one of
         // `profile add` stay unset when not typed.
         EXPECT_EQ(v.port, 9178);
       }},
      {{"daemon", "link"},
       [](const Cli& c) {
         auto& v = std::get<daemon::Link>(get<commands::Daemon>(c.command)->command);
         // Compared with the product constant instead of a literal, so the row keeps holding when
         // that address changes.
         EXPECT_EQ(v.cloud, product::kCloudBaseUrl);
         EXPECT_FALSE(v.node);
       }},
      {{"doctor", "--fix"},
       [](const Cli& c) { EXPECT_TRUE(get<commands::Doctor>(c.command)->fix); }},

      // Updates and the cluster.
      {{"rename-node", "not-a-uuid", ""},
       [](const Cli& c) {
         auto* v = get<commands::RenameNode>(c.command);
         ASSERT_NE(v, nullptr);
         // The node is kept as text here, so a word that is not a UUID gets through the parser.
         // `clients ls --node` below yields a UUID instead.
         EXPECT_EQ(v->node_id, "not-a-uuid");
         // An empty word counts as a given value and fills the required name.
         EXPECT_EQ(v->name, "");
       }},
      {{"update", "--version", "v1.2.3", "--channel", "stable"},
       [](const Cli& c) {
         auto* v = get<commands::Update>(c.command);
         ASSERT_NE(v, nullptr);
         // The leading "v" is dropped while parsing: "v1.2.3" is stored as "1.2.3", so code that
         // reads the version sees one spelling.
         EXPECT_EQ(v->version, "1.2.3");
         EXPECT_EQ(v->channel, "stable");
       }},
      {{"update-daemon", "--cluster", "--match-node", "n1"},
       [](const Cli& c) {
         // The word `update-daemon` yields the `UpdateNode` type, so the command's name and its
         // type differ here.
         auto* v = get<commands::UpdateNode>(c.command);
         ASSERT_NE(v, nullptr);
         EXPECT_TRUE(v->cluster);
         EXPECT_EQ(v->match_node, "n1");
       }},
      {{"clients", "ls", "--node", kU1},
       [](const Cli& c) {
         auto& v = std::get<clients::Ls>(get<commands::Clients>(c.command)->command);
         // Both sides are parsed UUIDs, so the comparison is by value and not by spelling.
         EXPECT_EQ(v.node, uuid(kU1));
         EXPECT_FALSE(v.all);
       }},

      // Credentials and trust.
      {{"watch-token", "create", "--label", "w"},
       [](const Cli& c) {
         auto& v = std::get<watch_token::Create>(get<commands::WatchToken>(c.command)->command);
         // Without `--scopes` the list holds the one default entry and is not empty.
         EXPECT_EQ(v.scopes, (std::vector<std::string>{"read"}));
         // This lifetime stays as the text "90d", whereas `pairing` turns its own into seconds.
         EXPECT_EQ(v.expires, "90d");
         EXPECT_FALSE(v.out);
       }},
      {{"watch-token", "create", "--label", "w", "--scopes", "read,act", "--scopes", "terminal"},
       [](const Cli& c) {
         auto& v = std::get<watch_token::Create>(get<commands::WatchToken>(c.command)->command);
         // Typed scopes replace the default instead of adding to it; otherwise "read" would appear
         // twice. "read,act" gives two entries and the second option adds "terminal".
         EXPECT_EQ(v.scopes, (std::vector<std::string>{"read", "act", "terminal"}));
       }},
      {{"profile", "ls"},
       [](const Cli& c) {
         // `ls` is the typed word for the `List` alternative. The check asks only which
         // alternative is held, since there is no field to compare.
         EXPECT_TRUE(
             std::holds_alternative<profile::List>(get<commands::Profile>(c.command)->command));
       }},
      {{"profile", "rm", "home"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<profile::Remove>(get<commands::Profile>(c.command)->command).name,
                   "home");
       }},
      {{"profile", "add", "home", "--nodes", "a:1,b:2", "--tls"},
       [](const Cli& c) {
         auto& v = std::get<profile::Add>(get<commands::Profile>(c.command)->command);
         // The option belongs to the profile here and splits at commas just as the global
         // `--nodes` does.
         EXPECT_EQ(v.nodes, (std::vector<std::string>{"a:1", "b:2"}));
         EXPECT_TRUE(v.tls);
         EXPECT_FALSE(v.port);
       }},
      {{"profile", "show"},
       [](const Cli& c) {
         // The name is optional for `show`, so leaving it out parses and is reported as unset.
         EXPECT_FALSE(std::get<profile::Show>(get<commands::Profile>(c.command)->command).name);
       }},
      {{"pairing", "generate"},
       [](const Cli& c) {
         auto& v = std::get<pairing::Generate>(get<commands::Pairing>(c.command)->command);
         // The default lifetime is one day: 24 * 60 * 60 = 86400 seconds.
         EXPECT_EQ(v.expires.seconds, 86400u);
         EXPECT_FALSE(v.reusable);
       }},
      {{"pairing", "generate", "--expires", "30m", "--reusable"},
       [](const Cli& c) {
         auto& v = std::get<pairing::Generate>(get<commands::Pairing>(c.command)->command);
         // The unit is applied during the parse: 30 minutes * 60 = 1800 seconds.
         EXPECT_EQ(v.expires.seconds, 1800u);
         EXPECT_TRUE(v.reusable);
       }},
      {{"pairing", "generate", "--expires", "+2d"},
       [](const Cli& c) {
         // A leading plus sign is accepted, as it is for ports and counts: 2 * 86400 = 172800
         // seconds.
         EXPECT_EQ(std::get<pairing::Generate>(get<commands::Pairing>(c.command)->command)
                       .expires.seconds,
                   172800u);
       }},
      {{"pairing", "generate", "--expires", "Never"},
       [](const Cli& c) {
         // "Never" is accepted with a capital letter and leaves the seconds empty, which keeps it
         // apart from a lifetime of zero.
         EXPECT_FALSE(std::get<pairing::Generate>(get<commands::Pairing>(c.command)->command)
                          .expires.seconds);
       }},
      {{"pairing", "set", "--single-use"},
       [](const Cli& c) {
         auto& v = std::get<pairing::Set>(get<commands::Pairing>(c.command)->command);
         // `set` has no one-day default as `generate` has: without `--expires` the seconds are
         // empty, the same state that "Never" gives above.
         EXPECT_FALSE(v.expires.seconds);
         EXPECT_TRUE(v.single_use);
       }},
      {{"identity", "ls"},
       [](const Cli& c) {
         EXPECT_TRUE(
             std::holds_alternative<identity::List>(get<commands::Identity>(c.command)->command));
       }},

      // Guide, documentation and agents.
      {{"guide"}, [](const Cli& c) { EXPECT_FALSE(get<commands::Guide>(c.command)->topic); }},
      {{"guide", "all"},
       [](const Cli& c) { EXPECT_EQ(get<commands::Guide>(c.command)->topic, GuideTopic::All); }},
      {{"docs", "search", "a", "b", "c"},
       [](const Cli& c) {
         auto& v = std::get<docs::Search>(get<commands::Docs>(c.command)->command);
         // The query keeps its words apart, so joining them is left to whoever reads the list.
         EXPECT_EQ(v.query, (std::vector<std::string>{"a", "b", "c"}));
         EXPECT_EQ(v.limit, 8u);
       }},
      {{"docs", "search", "a", "--limit", "+3"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<docs::Search>(get<commands::Docs>(c.command)->command).limit, 3u);
       }},
      {{"docs", "read", "install", "--section", "Linux"},
       [](const Cli& c) {
         auto& v = std::get<docs::Read>(get<commands::Docs>(c.command)->command);
         EXPECT_EQ(v.page, "install");
         EXPECT_EQ(v.section, "Linux");
       }},
      {{"agent", "mcp"}, [](const Cli& c) { EXPECT_NE(get<commands::Agent>(c.command), nullptr); }},
      {{"agents", "vars"},
       [](const Cli& c) {
         // `vars` may stand alone. Its own subcommand is optional, so an empty one is a valid
         // result and must be tested before use.
         EXPECT_FALSE(std::get<agents::Vars>(get<commands::Agents>(c.command)->command).command);
       }},
      {{"agents", "vars", "set", "NAME", "value", "--node", kU1},
       [](const Cli& c) {
         auto& vars = std::get<agents::Vars>(get<commands::Agents>(c.command)->command);
         // Must come before the dereference below, since reading an empty optional is undefined.
         ASSERT_TRUE(vars.command);
         auto& set = std::get<agents::VarsSet>(*vars.command);
         EXPECT_EQ(set.name, "NAME");
         EXPECT_EQ(set.value, "value");
         EXPECT_EQ(set.node, uuid(kU1));
       }},
      {{"agents", "apply", "--only", "claude,codex", "--only", "gemini", "--project", kU2},
       [](const Cli& c) {
         auto& v = std::get<agents::Apply>(get<commands::Agents>(c.command)->command);
         // Commas and repeated options combine: "claude,codex" and then "gemini" give three
         // entries.
         EXPECT_EQ(v.only, (std::vector<std::string>{"claude", "codex", "gemini"}));
         EXPECT_EQ(v.target.project, uuid(kU2));
         EXPECT_FALSE(v.target.node);
       }},
      {{"agents", "apply"},
       [](const Cli& c) {
         // With no `--only` the list itself is absent, unlike the empty list of `tag`, so "no
         // filter given" can be told from a filter.
         EXPECT_FALSE(std::get<agents::Apply>(get<commands::Agents>(c.command)->command).only);
       }},
      {{"agents", "render", "--user", "bob"},
       [](const Cli& c) {
         auto& v = std::get<agents::Render>(get<commands::Agents>(c.command)->command);
         EXPECT_EQ(v.target.user, "bob");
         // The target's project, user and node are separate fields, and naming one does not fill
         // in the others.
         EXPECT_FALSE(v.target.project || v.target.node);
       }},

      // Teams.
      {{"team", "create", "-n", "crew"},
       [](const Cli& c) {
         auto& v = std::get<team::Create>(get<commands::Team>(c.command)->command);
         EXPECT_EQ(v.name, "crew");
         EXPECT_EQ(v.working_dir, ".");
         // Checks the defaults of a team given only its name: this agent kind, the current
         // directory and no extra arguments.
         EXPECT_EQ(v.agent, TeamAgentKind::Claude);
         EXPECT_TRUE(v.args.empty());
         EXPECT_FALSE(v.permission_mode || v.node_id || v.custom_cmd);
       }},
      {{"team", "create", "--name", "crew", "--node", kU1, "--arg=-v", "--arg", "b",
        "--permission-mode", "plan", "--agent", "custom", "--custom-cmd", "bin"},
       [](const Cli& c) {
         auto& v = std::get<team::Create>(get<commands::Team>(c.command)->command);
         EXPECT_EQ(v.node_id, uuid(kU1));
         // Joining with "=" lets a value begin with a hyphen, so "-v" arrives as data for `--arg`.
         // Each occurrence adds one entry.
         EXPECT_EQ(v.args, (std::vector<std::string>{"-v", "b"}));
         EXPECT_EQ(v.permission_mode, "plan");
         EXPECT_EQ(v.agent, TeamAgentKind::Custom);
         EXPECT_EQ(v.custom_cmd, "bin");
       }},
      {{"team", "get", "{6F1E2D3C-0000-4000-8000-000000000001}"},
       [](const Cli& c) {
         // The UUID reader accepts braces and upper-case digits; the result equals the plain
         // lower-case form of `kU1`.
         EXPECT_EQ(std::get<team::Get>(get<commands::Team>(c.command)->command).team_id, uuid(kU1));
       }},
      {{"team", "handoff", kU1, "--prompt", "p", "--timeout", "7200"},
       [](const Cli& c) {
         auto& v = std::get<team::Handoff>(get<commands::Team>(c.command)->command);
         EXPECT_EQ(v.timeout, 7200u);
         // A handoff leaves the directory unset where `team create` falls back to ".", while the
         // agent has the same default in both.
         EXPECT_FALSE(v.working_dir);
         EXPECT_EQ(v.agent, TeamAgentKind::Claude);
       }},
      {{"team", "wait", kU1},
       [](const Cli& c) {
         EXPECT_FALSE(std::get<team::Wait>(get<commands::Team>(c.command)->command).for_workers);
       }},
      {{"team", "wait", kU1, "--for", std::string(kU1) + "," + kU2, "--for", kU3},
       [](const Cli& c) {
         auto& v = std::get<team::Wait>(get<commands::Team>(c.command)->command);
         // "U1,U2" in one occurrence and U3 in another become three UUIDs in typed order; each
         // piece is converted after the split.
         EXPECT_EQ(v.for_workers, (std::vector<json::Uuid>{uuid(kU1), uuid(kU2), uuid(kU3)}));
       }},
      {{"team", "merge", kU1, "--worker", kU2, "--worker", kU3},
       [](const Cli& c) {
         auto& v = std::get<team::Merge>(get<commands::Team>(c.command)->command);
         EXPECT_EQ(v.workers, (std::vector<json::Uuid>{uuid(kU2), uuid(kU3)}));
         EXPECT_FALSE(v.apply);
       }},
      {{"team", "send", kU1, "--message", "hi"},
       [](const Cli& c) {
         auto& v = std::get<team::Send>(get<commands::Team>(c.command)->command);
         // A message with neither recipient nor broadcast gets through the parser, so code that
         // reads this value has to expect all three unset.
         EXPECT_FALSE(v.to || v.from);
         EXPECT_FALSE(v.broadcast);
         EXPECT_EQ(v.message, "hi");
       }},
      {{"team", "report", kU1},
       [](const Cli& c) {
         auto& v = std::get<team::Report>(get<commands::Team>(c.command)->command);
         // Neither outcome is demanded by the parser; both flags off is a result that callers can
         // receive.
         EXPECT_FALSE(v.success || v.failure);
       }},
      {{"team", "spawn-worker", kU1, "--tier", "whatever"},
       [](const Cli& c) {
         // Any word is taken as a tier, with no list of possible values at this stage.
         EXPECT_EQ(std::get<team::SpawnWorker>(get<commands::Team>(c.command)->command).tier,
                   "whatever");
       }},

      // Groups read elsewhere: the subcommand and its words as typed.
      {{"task", "pause", kU1, "--until", "2026-10-20T10:00:00+02:00"},
       [](const Cli& c) {
         auto& v = std::get<task::Pause>(get<commands::Task>(c.command)->command);
         // The time is converted to UTC during the parse: 10:00 at +02:00 is 08:00Z on the same
         // day.
         EXPECT_EQ(v.until, "2026-10-20T08:00:00Z");
         EXPECT_FALSE(v.pause_for);
       }},
      // The old name of `workspace` reads the same commands.
      {{"project", "open", "Shop", "--timeout", "5", "--node", kU1},
       [](const Cli& c) {
         auto& v = std::get<workspace::Open>(get<commands::Workspace>(c.command)->command);
         EXPECT_EQ(v.workspace, "Shop");
         EXPECT_EQ(v.timeout, 5u);
         EXPECT_EQ(v.node, uuid(kU1));
         EXPECT_FALSE(v.layout);
       }},
      {{"git", "unstage", kU1, "a", "b", "--repo", "sub"},
       [](const Cli& c) {
         auto& v = std::get<git::Unstage>(get<commands::Git>(c.command)->command);
         EXPECT_EQ(v.paths, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(v.repo, "sub");
       }},
      {{"file", "ls", kU1},
       [](const Cli& c) {
         // A missing path is the empty string here, not ".".
         EXPECT_EQ(std::get<file::Ls>(get<commands::File>(c.command)->command).path, "");
       }},
      {{"node", "members", "admit", "a", "--", "b"},
       [](const Cli& c) {
         const auto& members = std::get<node::Members>(get<commands::Node>(c.command)->command);
         const auto& admit = std::get<node::Admit>(*members.command);
         EXPECT_EQ(admit.node, "a");
         // "--" is not a value itself. It ends the options, and "b" after it fills the second
         // positional.
         EXPECT_EQ(admit.identity, "b");
       }},
      {{"node", "members", "revoke", "abc"},
       [](const Cli& c) {
         const auto& members = std::get<node::Members>(get<commands::Node>(c.command)->command);
         const auto& revoke = std::get<node::Revoke>(*members.command);
         EXPECT_EQ(revoke.identity, "abc");
         EXPECT_FALSE(revoke.yes);
       }},
      {{"node", "controllers", "--set", "a,,b", "--set", ""},
       [](const Cli& c) {
         const auto& v = std::get<node::Controllers>(get<commands::Node>(c.command)->command);
         // Empty pieces are kept: "a,,b" gives "a", "" and "b", and the empty second occurrence
         // adds one more "", four entries in all.
         EXPECT_EQ(v.set, (std::vector<std::string>{"a", "", "b", ""}));
         EXPECT_FALSE(v.node || v.any);
       }},
      {{"node", "zones"},
       [](const Cli& c) {
         EXPECT_FALSE(std::get<node::Zones>(get<commands::Node>(c.command)->command).command);
       }},
      {{"node", "zones", "rules", "Work"},
       [](const Cli& c) {
         const auto& zones = std::get<node::Zones>(get<commands::Node>(c.command)->command);
         const auto& rules = std::get<node::Rules>(*zones.command);
         EXPECT_EQ(rules.zone, "Work");
         EXPECT_TRUE(rules.controlled_by.empty());
       }},
      {{"node", "rotate-token", "--exclude", "x,y", "--yes"},
       [](const Cli& c) {
         const auto& v = std::get<node::RotateToken>(get<commands::Node>(c.command)->command);
         EXPECT_EQ(v.exclude, (std::vector<std::string>{"x", "y"}));
         EXPECT_TRUE(v.yes);
       }},
      {{"logs", "daemon", "--node", "not-a-uuid"},
       [](const Cli& c) {
         const auto& v = std::get<logs::Daemon>(get<commands::Logs>(c.command)->command);
         // The two log commands have defaults of their own: 500 lines here and 1500 for
         // `frontend`.
         EXPECT_EQ(v.lines, 500u);
         EXPECT_EQ(v.node, "not-a-uuid");
       }},
      {{"logs", "frontend", "--client", "c1"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<logs::Frontend>(get<commands::Logs>(c.command)->command).lines, 1500u);
       }},
      {{"logs", "perf", "start", "--client", "c1", "--minutes", "+30"},
       [](const Cli& c) {
         const auto& v = std::get<logs::Perf>(get<commands::Logs>(c.command)->command);
         EXPECT_EQ(v.action, "start");
         EXPECT_EQ(v.minutes, 30u);
         EXPECT_FALSE(v.node || v.out);
       }},
      {{"internal", "plugin-exec", "--env", "A=1", "--env", "B=x=y", "--", "prog", "--flag", "-x"},
       [](const Cli& c) {
         const auto& v =
             std::get<internal::PluginExec>(get<commands::Internal>(c.command)->command);
         // Each assignment stays whole, so "B=x=y" keeps its second equals sign and splitting name
         // from value is left to the reader.
         EXPECT_EQ(v.env, (std::vector<std::string>{"A=1", "B=x=y"}));
         // After "--" words that look like options are data too, so `--flag` and `-x` reach the
         // program's arguments instead of being refused.
         EXPECT_EQ(v.argv, (std::vector<std::string>{"prog", "--flag", "-x"}));
       }},
      {{"internal", "notify-state", "--waiting", "--reason", "question", "--prompt", ""},
       [](const Cli& c) {
         const auto& v =
             std::get<internal::NotifyState>(get<commands::Internal>(c.command)->command);
         EXPECT_TRUE(v.waiting);
         EXPECT_FALSE(v.idle || v.failed || v.subagent);
         EXPECT_EQ(v.reason, "question");
         // An empty prompt is accepted as the option's value, so the word after `--prompt` may be
         // empty.
         EXPECT_EQ(v.prompt, "");
       }},
  };

  for (const ParseCase& test : cases) {
    // Adds the row's words to any failure reported below, including those inside the check, whose
    // line alone would not show which command line was parsed.
    SCOPED_TRACE(::testing::PrintToString(test.words));
    auto cli = run(test.words);
    // Ends the whole test at the first row that does not parse, because the next line dereferences
    // the result. Later rows are then not run.
    ASSERT_TRUE(cli) << cli.error().text;
    test.check(*cli);
  }
}

}  // namespace
}  // namespace korvel::cli
