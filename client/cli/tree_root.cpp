// The root of the command tree: the program's texts, the seven global connection options with
// their environment variables, and the fifty top-level commands in their fixed order.

#include <array>
#include <cstdlib>
#include <string>

#include "client/cli/tree.h"

namespace korvel::cli {
namespace {

// Assembles the whole command line: it builds the root command from the global options and a table
// of top-level commands, parses the arguments against it and reads the matches into a Cli.
// parse_cli drives this: build_cli_command, then parse_command_line, then cli_from_matches, which
// reads the globals first and the chosen command second. The table kTopLevel ties the parts
// together, serving as the list of builders, the dispatch by name and the source of names by
// variant index. The environment comes in as an EnvLookup, so a caller can pass something other
// than the process environment.
constexpr std::string_view kCurrentPrefix = "KORVEL_";
// Second prefix tried by product_environment, after a variable with the current prefix turns out
// to be unset.
constexpr std::string_view kOlderPrefix = "OLMET_";

// One row of the table. `build` describes the command and `read` turns its matches into a
// CliCommand; `name` must equal the `.name` that `build` sets, since dispatch compares the parsed
// name with this field. Plain function pointers let the table be constexpr.
struct TopLevelCommand {
  std::string_view name;
  Command (*build)();
  ReadResult<CliCommand> (*read)(Matches&);
};

// The order of this table is the order of the commands in help and of the CliCommand variants.
constexpr std::array<TopLevelCommand, 50> kTopLevel{{
    {"new", tree::new_command, tree::read_new},
    {"ls", tree::ls_command, tree::read_ls},
    {"send", tree::send_command, tree::read_send},
    {"attach", tree::attach_command, tree::read_attach},
    {"kill", tree::kill_command, tree::read_kill},
    {"cluster-status", tree::cluster_status_command, tree::read_cluster_status},
    {"adopt", tree::adopt_command, tree::read_adopt},
    {"guide", tree::guide_command, tree::read_guide},
    {"docs", tree::docs_command, tree::read_docs},
    {"ps", tree::ps_command, tree::read_ps},
    {"version", tree::version_command, tree::read_version},
    {"install", tree::install_command, tree::read_install},
    {"local-node", tree::local_node_command, tree::read_local_node},
    {"rename-node", tree::rename_node_command, tree::read_rename_node},
    {"update", tree::update_command, tree::read_update},
    {"update-node", tree::update_node_command, tree::read_update_node},
    {"discover", tree::discover_command, tree::read_discover},
    {"daemon", tree::daemon_command, tree::read_daemon},
    {"cert", tree::cert_command, tree::read_cert},
    {"open", tree::open_command, tree::read_open},
    {"tag", tree::tag_command, tree::read_tag},
    {"team", tree::team_command, tree::read_team},
    {"agent", tree::agent_command, tree::read_agent},
    {"export", tree::export_command, tree::read_export},
    {"logs", tree::logs_command, tree::read_logs},
    {"clients", tree::clients_command, tree::read_clients},
    {"internal", tree::internal_command, tree::read_internal},
    {"plugin", tree::plugin_command, tree::read_plugin},
    {"factory", tree::factory_command, tree::read_factory},
    {"github", tree::github_command, tree::read_github},
    {"node", tree::node_command, tree::read_node},
    {"watch-token", tree::watch_token_command, tree::read_watch_token},
    {"workspace", tree::workspace_command, tree::read_workspace},
    {"history", tree::history_command, tree::read_history},
    {"task", tree::task_command, tree::read_task},
    {"report", tree::report_command, tree::read_report},
    {"mcp", tree::mcp_command, tree::read_mcp},
    {"doctor", tree::doctor_command, tree::read_doctor},
    {"notes", tree::notes_command, tree::read_notes},
    {"time", tree::time_command, tree::read_time},
    {"settings", tree::settings_command, tree::read_settings},
    {"agent-cli", tree::agent_cli_command, tree::read_agent_cli},
    {"tool", tree::tool_command, tree::read_tool},
    {"lessons", tree::lessons_command, tree::read_lessons},
    {"agents", tree::agents_command, tree::read_agents},
    {"file", tree::file_command, tree::read_file},
    {"git", tree::git_command, tree::read_git},
    {"profile", tree::profile_command, tree::read_profile},
    {"pairing", tree::pairing_command, tree::read_pairing},
    {"identity", tree::identity_command, tree::read_identity},
}};

// Compares counts only. A new command needs a row, a larger array size and a variant alternative
// at the same position. Two rows in swapped order still pass, yet cli_command_name would then
// return the wrong names. A raised size without its row also passes and leaves null pointers that
// build_cli_command would call.
static_assert(kTopLevel.size() == std::variant_size_v<CliCommand>);

// The ids here are read again by name in cli_from_matches, twice each: once for the source and
// once for the value. None of the options has a default, so an absent one stays distinguishable
// from a given one and the active profile can fill it. Variable names use the current prefix; the
// older spelling is handled by product_environment. `token` is the one entry with hide_env_value,
// which a further option holding a secret would need too.
std::vector<Arg> global_options() {
  return {
      Arg{.id = "host",
          .env = "KORVEL_HOST",
          .help = "Daemon host address. Overrides the active profile"},
      Arg{.id = "port",
          .kind = kinds::port(),
          .env = "KORVEL_PORT",
          .help = "Daemon port. Overrides the active profile"},
      Arg{.id = "token",
          .env = "KORVEL_TOKEN",
          .hide_env_value = true,
          .help = "Auth token. Prefer the KORVEL_TOKEN environment variable (OLMET_TOKEN also "
                  "works) or a saved profile: other local users can read a --token value in the "
                  "process list. Not required for `install` or `ps`. Overrides the active "
                  "profile"},
      Arg{.id = "nodes",
          .action = ArgAction::Append,
          .delimiter = ',',
          .env = "KORVEL_NODES",
          .help = "Comma-separated list of cluster node addresses (host:port). When set, the "
                  "client tries each node until one succeeds. Overrides --host/--port and the "
                  "active profile"},
      Arg{.id = "tls",
          .action = ArgAction::SetTrue,
          .env = "KORVEL_TLS",
          .help = "Force TLS also for loopback; every other host always uses TLS"},
      Arg{.id = "identity",
          .env = "KORVEL_IDENTITY",
          .help = "Expected identity of the node (64 hex, `korvel identity show` prints it). A "
                  "node presenting another key is refused before the token is sent. Without it "
                  "the CLI verifies the node with your token on first contact and remembers it "
                  "in known_nodes.toml"},
      Arg{.id = "profile",
          .env = "KORVEL_PROFILE",
          .help = "Named connection profile from the Korvel config directory. Supplies "
                  "host/port/token/tls defaults; explicit flags override it. Run `korvel profile "
                  "list` to see saved profiles"},
  };
}

}  // namespace

// Returns a lookup without captures, so it can be stored and called at any time. It reads the
// process environment at each call and copies the value, because the pointer from getenv may not
// survive later changes to the environment.
EnvLookup product_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A variable that is set but empty counts as found: getenv returns a non-null pointer, and the
    // older name is not tried.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    // Names without the current prefix have no older spelling, so the search ends here.
    if (!name.starts_with(kCurrentPrefix)) return std::nullopt;
    // Example: for KORVEL_HOST the seven characters of the prefix are cut off, and OLMET_ plus
    // HOST gives OLMET_HOST.
    const std::string older = std::string(kOlderPrefix) + name.substr(kCurrentPrefix.size());
    if (const char* value = std::getenv(older.c_str())) return std::string(value);
    return std::nullopt;
  };
}

// Returns the finished tree by value. Subcommands follow the table order, which is also the order
// in help.
Command build_cli_command(const EnvLookup& env) {
  Command root{
      .name = "korvel",
      .about = "Korvel CLI client",
      .after_help =
          "AI assistants: run `korvel guide` for the agent manual (setup, sessions, "
          "teams, tasks, reports, MCP).",
      .version = "1.15.71",
      .subcommand_required = true,
      .arg_required_else_help = true,
      .args = global_options(),
  };
  for (const TopLevelCommand& top : kTopLevel) root.subcommands.push_back(top.build());
  // Has to come last: it gets the complete tree, and a command pushed afterwards would miss this
  // preparation.
  prepare_command_tree(root, env);
  return root;
}

// Relies on row order equalling variant order: index 10 is both the `version` row and the Version
// alternative. The command must hold a value, since a valueless variant has no valid index. The
// view returned points to a literal and does not expire.
std::string_view cli_command_name(const CliCommand& command) {
  return kTopLevel[command.index()].name;
}

// Searches the rows by name and hands the nested matches to that row's reader. The last return is
// reached only when a parsed name has no row, for instance when a row's `name` differs from the
// name its builder sets.
ReadResult<CliCommand> cli_command_from_matches(Matches& matches) {
  auto chosen = matches.take_subcommand();
  if (!chosen) return missing_subcommand_error();
  for (const TopLevelCommand& top : kTopLevel) {
    if (top.name == chosen->first) return top.read(chosen->second);
  }
  return unknown_subcommand_error(chosen->first);
}

// Turns the root matches into a Cli. Errors in the globals are reported before a missing or faulty
// subcommand.
ReadResult<Cli> cli_from_matches(Matches& matches) {
  Cli cli;
  // Keeps where each global came from, which the values alone do not show. It is taken before
  // FieldReader gets its mutable access to the matches. The order is positional and follows
  // GlobalSources.
  cli.sources = GlobalSources{matches.value_source("host"),   matches.value_source("port"),
                              matches.value_source("token"),  matches.value_source("nodes"),
                              matches.value_source("tls"),    matches.value_source("identity"),
                              matches.value_source("profile")};
  FieldReader r(matches);
  cli.host = r.optional<std::string>("host");
  cli.port = r.optional<std::uint16_t>("port");
  cli.token = r.optional<std::string>("token");
  cli.nodes = r.optional_list<std::string>("nodes");
  cli.tls = r.flag("tls");
  cli.identity = r.optional<std::string>("identity");
  cli.profile = r.optional<std::string>("profile");
  auto globals = r.finish(std::move(cli));
  if (!globals) return std::move(globals.error());

  auto command = cli_command_from_matches(matches);
  if (!command) return std::move(command.error());
  // `cli` was moved into `finish`, so the command has to be stored through `globals`.
  globals->command = std::move(*command);
  return std::move(*globals);
}

// A failed parse already carries an Exit and is returned directly, whereas a read error must first
// be turned into one.
Result<Cli, Exit> parse_cli(std::span<const std::string> argv, const EnvLookup& env) {
  const Command root = build_cli_command(env);
  auto matches = parse_command_line(root, argv);
  if (!matches) return std::move(matches.error());
  auto cli = cli_from_matches(*matches);
  // Builds a second tree from the same lookup for the error text, a cost paid only on this path.
  if (!cli) return read_error_exit(build_cli_command(env), cli.error());
  return std::move(*cli);
}

}  // namespace korvel::cli
