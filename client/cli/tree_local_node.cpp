// Commands that install, inspect, repair and run the node daemon on this machine: `version`,
// `install`, the app's own `local-node`, `daemon`, `cert` and `doctor`.

#include <array>
#include <string>

#include "client/cli/product_links.h"
#include "client/cli/tree.h"

namespace korvel::cli::tree {
namespace {

// Describes the node daemon commands as data and turns their parsed arguments back into typed
// values; nothing is executed here. A builder such as install_command returns a Command with its
// options, and the matching reader such as read_install pulls the same options out of Matches into
// a command struct. The two halves meet only through string ids, so an id or subcommand name
// changed on one side must change on the other. The groups `local-node` and `daemon` add a step: a
// table maps the nested name to a private reader, whose result is wrapped into the outer
// CliCommand.
std::string link_about() {
  // One operand has to be a std::string for `+` to join the literals, hence the explicit
  // conversion of the site name.
  return "Print a one-time link that adds this node to your Korvel account, so the " +
         std::string(product::kWebClientSite) + " web client can reach it through the web relay";
}

// Builds the `link` entry that daemon_command nests last in its list. `cloud` has a default while
// `node` has none, which is why read_daemon_link asks for the first as required and the second as
// optional.
Command daemon_link_command() {
  // Held in a named constant because the same text is used twice below, as the short help and as
  // the lead of the long help.
  const std::string about = link_about();
  return Command{
      .name = "link",
      .about = about,
      .long_about = long_description(
          about,
          "The node signs a link claim with its Korvel Tunnel key; open the printed URL in a "
          "browser signed in to your account within 10 minutes. Treat the URL like a password. "
          "Needs the node admin token: --token, a saved profile, or the local daemon config (run "
          "it with sudo when the daemon is a root service). Signed-in apps link the nodes they "
          "reach on their own; this is for nodes reachable only through the web relay."),
      .args = {
          Arg{.id = "node",
              .kind = kinds::uuid(),
              .help = "Cluster node to link instead of the connected one (UUID)"},
          Arg{.id = "cloud",
              .defaults = {std::string(product::kCloudBaseUrl)},
              .help = "Korvel cloud base URL that redeems the link"},
      }};
}

// Gives the three local-node subcommands the same `dir` option under one id, so their readers can
// share the key. It is a named option, not a positional one, and it is required with no default:
// leaving it out is an error, and no directory is assumed.
Arg local_node_dir(std::string help) {
  return Arg{.id = "dir", .kind = kinds::path(), .required = true, .help = std::move(help)};
}

}  // namespace

// Takes no arguments, so read_version has nothing to look up.
Command version_command() {
  return Command{.name = "version",
                 .about = "Show version information for this CLI and the locally installed daemon"};
}

// Three options choose the pairing credential and exclude one another. The three pairs are each
// declared once: `user_secret` names `pairing_code`, and `pairing_code_file` names both of the
// others. A fourth such option would have to name all three. The entries are ids, not flag
// spellings, so renaming an id means updating these lists too.
Command install_command() {
  // A string_view does not convert to std::string by itself, so `.about` below needs the explicit
  // conversion.
  constexpr std::string_view about = "Install and configure the korveld daemon on this machine";
  // `port` and `bind` carry no `.defaults`; their default values appear only in the help text.
  // That keeps "not given" visible to the command as an empty optional, which it needs in order to
  // know whether to prompt. Adding a default here would make the option look answered on every
  // run.
  return Command{
      .name = "install",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "The daemon binary is bundled inside this client executable and extracted during "
          "installation. A config wizard guides you through port, auth token, display name, and "
          "optional cluster settings."),
      .args = {
          Arg{.id = "non_interactive",
              .action = ArgAction::SetTrue,
              .help = "Skip interactive prompts and use all defaults"},
          Arg{.id = "name", .help = "Node display name (overrides the interactive prompt)"},
          Arg{.id = "json",
              .action = ArgAction::SetTrue,
              .help = "Output installation result as JSON (suppresses human-readable output) for "
                      "a script to parse. The daemon is not started in this mode"},
          Arg{.id = "port",
              .kind = kinds::port(),
              .help = "Daemon listen port (default 9178). Used instead of prompting"},
          Arg{.id = "bind", .help = "Bind address (default 0.0.0.0). Used instead of prompting"},
          Arg{.id = "user_secret",
              .help = "Custom pairing password (16+ characters, reusable, no expiry). Only a "
                      "verifier is stored in the daemon config, never the password",
              .conflicts_with = {"pairing_code"}},
          Arg{.id = "pairing_code",
              .action = ArgAction::SetTrue,
              .help = "Create a pairing code (single use, expires in 24 hours) without "
                      "prompting, and print it at the end"},
          Arg{.id = "pairing_code_file",
              .kind = kinds::path(),
              .help = "Use the pairing code in this file (single use, expires in 24 hours) "
                      "instead of generating one, and delete the file. The app's one-click setup "
                      "writes it, so the code never shows in the process list and the app can "
                      "pair with the new node by itself",
              .conflicts_with = {"user_secret", "pairing_code"}},
          Arg{.id = "reinstall",
              .action = ArgAction::SetTrue,
              .help = "Reinstall over an existing korveld and replace its config (new token, "
                      "cluster settings reset) without asking. Without it an existing install is "
                      "left alone in non-interactive mode, and the wizard asks first"},
          Arg{.id = "user",
              .action = ArgAction::SetTrue,
              .help = "Install for your own account only, without root or administrator rights: "
                      "the daemon goes to a per-user directory, runs as you, and starts through a "
                      "systemd user unit (Linux), a LaunchAgent (macOS) or the sign-in Run key "
                      "(Windows)"},
      }};
}

// Builds the three nested commands that kLocalNodeReaders dispatches by name: `setup`, `promote`
// and `demote`. A new one needs an entry here, a reader, a table row and an alternative in
// LocalNodeCommand.
Command local_node_command() {
  // `port` of `setup` has a real default, unlike the one of `install`, so its reader gets a number
  // even when the flag is absent: plain `setup --dir X` yields 9178. The 9178 in the help text of
  // `install` is written separately, so a changed default has to be edited in both places.
  Command local_node = group(Command{
      .name = "local-node",
      .about = "The node the desktop app runs itself on this computer (local mode). Used by the "
               "app; nothing is registered with the OS",
      .subcommands = {
          Command{
              .name = "setup",
              .about = "Write (or refresh) the app-run node under DIR: `bin/` with korveld "
                       "and this CLI, and on first setup `config/config.toml` (loopback, "
                       "standalone, managed by the app). Prints the result as JSON",
              .args =
                  {
                      local_node_dir("The directory the app keeps its local node in"),
                      Arg{.id = "port",
                          .kind = kinds::port(),
                          .defaults = {"9178"},
                          .help = "Client port of a new config (an existing config keeps its own)"},
                      Arg{.id = "pairing_code_file",
                          .kind = kinds::path(),
                          .help = "Add the single-use pairing code in this file to the config, "
                                  "then delete the file, so the app can pair with the node"},
                  }},
          Command{
              .name = "promote",
              .about = "Make the app-run node under DIR run without the app: drop "
                       "`managed_by_app`, turn update checks on and register the per-user "
                       "autostart. Keeps its config and data. Prints the result as JSON",
              .args =
                  {
                      local_node_dir(""),
                      Arg{.id = "network",
                          .action = ArgAction::SetTrue,
                          .help = "Listen on every interface, so a cluster node can adopt it"},
                      Arg{.id = "pairing_code_file",
                          .kind = kinds::path(),
                          .help = "Add the single-use pairing code in this file to the config, "
                                  "then delete the file, for the cluster to adopt the node with"},
                  }},
          Command{.name = "demote",
                  .about = "Hand a promoted node back to the app: remove its autostart and "
                           "restore the loopback, app-run config. Refused for a cluster member",
                  .args = {local_node_dir("")}},
      }});
  // Set on the finished group. It only marks the command: the root table still has a `local-node`
  // row, so a call by name is dispatched to read_local_node as before.
  local_node.hidden = true;
  return local_node;
}

// Groups seven subcommands whose names must match the rows of kDaemonReaders. Only `status` and
// `link` declare arguments; the other five share read_daemon_plain. Giving one of those five an
// option therefore also means giving it a reader of its own, or the option would be accepted and
// then ignored.
Command daemon_command() {
  return group(Command{
      .name = "daemon",
      .about = "Manage the local korveld daemon (read config, check status)",
      .subcommands = {
          Command{.name = "get-token", .about = "Print the auth token from the daemon config"},
          Command{.name = "get-config", .about = "Print the full daemon config as TOML"},
          Command{.name = "status",
                  .about = "Show daemon status: installed, version, running",
                  .args = {Arg{.id = "json",
                               .action = ArgAction::SetTrue,
                               .help = "Print the korveld service as JSON (installed, user "
                                       "install, state, binary, config) for a script or the app "
                                       "to parse"}}},
          Command{.name = "start",
                  .about = "Start the korveld service (system or `--user` install) and wait until "
                           "it runs. A system service needs root (sudo) or administrator rights"},
          Command{.name = "stop",
                  .about = "Stop the korveld service and wait until it has stopped. Live terminal "
                           "sessions on this node end. Needs root or administrator rights for a "
                           "system service"},
          Command{.name = "restart",
                  .about = "Stop and start the korveld service, keeping the installed version. "
                           "Live terminal sessions on this node end. Needs root or administrator "
                           "rights for a system service"},
          daemon_link_command(),
      }});
}

// None of the three options has a default. A missing `name` or `config` stays an empty optional,
// which tells the command to detect the domain or to use the per-user config path itself.
Command cert_command() {
  constexpr std::string_view about =
      "Provision a TLS certificate so the HTTPS web client can reach this node";
  return Command{
      .name = "cert",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "A browser served over HTTPS cannot open a plain `ws://` socket to a remote host, so "
          "the web client only connects to nodes that serve TLS (`wss://`). This issues a "
          "browser-trusted Tailscale certificate for the node's MagicDNS name "
          "(`<node>.<tailnet>.ts.net`) via `tailscale cert`, then sets `tls_cert`/`tls_key` in "
          "the local daemon config. Restart the daemon afterwards (or pass `--restart` on "
          "systemd hosts)."),
      .args = {
          Arg{.id = "name",
              .help = "Domain to issue the cert for. Defaults to this machine's Tailscale "
                      "MagicDNS name (detected via `tailscale status`)"},
          Arg{.id = "restart",
              .action = ArgAction::SetTrue,
              .help = "Restart korveld after writing the config (systemd hosts only)"},
          Arg{.id = "config",
              .kind = kinds::path(),
              .help = "Path to the daemon config to update. Defaults to the per-user config dir; "
                      "pass this when korveld runs with `--config <path>` so the cert lands in "
                      "the file the daemon actually reads"},
      }};
}

// Without `--fix` the reader yields false, so a bare `doctor` asks for the checks and no repairs.
Command doctor_command() {
  return Command{
      .name = "doctor",
      .about =
          "Check this machine's daemon install (the korveld service, a Olmet-era olmetd "
          "node, the Olmet to Korvel cutover), the cluster as this node sees it (peers whose "
          "identity changed, stale entries left by a reinstall, mixed versions) and this "
          "node's AI setup (MCP registration, managed instructions, memory sync, backups). "
          "`--fix` repairs what it can: it starts a stopped service, upgrades a Olmet-era "
          "node in place, asks before each cluster repair, and re-runs the AI setup",
      .args = {Arg{.id = "fix", .action = ArgAction::SetTrue}}};
}

// The unnamed parameter keeps the signature that the root table's `read` pointer demands. There is
// nothing to read, so this cannot fail and needs no FieldReader.
ReadResult<CliCommand> read_version(Matches&) {
  return CliCommand(commands::Version{});
}

// Copies the ten install options into commands::Install. The rule that the pairing options exclude
// one another is declared in install_command and is not checked again here.
ReadResult<CliCommand> read_install(Matches& m) {
  FieldReader r(m);
  // The values are positional and must follow the field order of commands::Install. Neighbours of
  // one type, such as the flags `reinstall` and `user`, would swap without a compile error. Braces
  // also fix the evaluation order, left to right, so the options are read in the order written.
  commands::Install value{r.flag("non_interactive"),
                          r.optional<std::string>("name"),
                          r.flag("json"),
                          r.optional<std::uint16_t>("port"),
                          r.optional<std::string>("bind"),
                          r.optional<std::string>("user_secret"),
                          r.flag("pairing_code"),
                          r.optional<std::filesystem::path>("pairing_code_file"),
                          r.flag("reinstall"),
                          r.flag("user")};
  // No read above is checked by itself. This is the one place where the reader can return an
  // error, so a value must not be used or returned around `finish`.
  return r.finish(CliCommand(std::move(value)));
}

namespace {

// `port` can be read as required because its Arg has a default; dropping that default would turn a
// plain `setup --dir X` into an error. The pairing file stays optional.
ReadResult<LocalNodeCommand> read_setup(Matches& m) {
  FieldReader r(m);
  local_node::Setup value{r.required<std::filesystem::path>("dir"),
                          r.required<std::uint16_t>("port"),
                          r.optional<std::filesystem::path>("pairing_code_file")};
  return r.finish(LocalNodeCommand(std::move(value)));
}

// Example: `promote --dir /srv/n --network` gives the path /srv/n, true, and an empty optional for
// the pairing file.
ReadResult<LocalNodeCommand> read_promote(Matches& m) {
  FieldReader r(m);
  local_node::Promote value{r.required<std::filesystem::path>("dir"), r.flag("network"),
                            r.optional<std::filesystem::path>("pairing_code_file")};
  return r.finish(LocalNodeCommand(std::move(value)));
}

// The directory is the whole input. The refusal for a cluster member, mentioned in the help, is
// not decided at this point.
ReadResult<LocalNodeCommand> read_demote(Matches& m) {
  FieldReader r(m);
  local_node::Demote value{r.required<std::filesystem::path>("dir")};
  return r.finish(LocalNodeCommand(std::move(value)));
}

// Maps nested names to readers for read_local_node. The names repeat those in local_node_command,
// and the compiler does not compare them. The size is written by hand: a fourth row without
// raising it fails to compile, while a raised size without a row leaves an empty last entry.
constexpr std::array<SubcommandReader<LocalNodeCommand>, 3> kLocalNodeReaders{{
    {"setup", read_setup},
    {"promote", read_promote},
    {"demote", read_demote},
}};

// Shared reader for daemon subcommands without arguments. V selects the alternative of
// DaemonCommand, and each instantiation is a separate function whose address fits the table below.
template <class V>
ReadResult<DaemonCommand> read_daemon_plain(Matches&) {
  return DaemonCommand(V{});
}

// Has its own reader for the sake of `--json`. The value holds a single flag, so it is copied into
// the variant, not moved.
ReadResult<DaemonCommand> read_daemon_status(Matches& m) {
  FieldReader r(m);
  daemon::Status value{r.flag("json")};
  return r.finish(DaemonCommand(value));
}

// `node` remains empty when the connected node itself is to be linked. `cloud` falls back to the
// base URL set as default in daemon_link_command, so a required read succeeds without the flag.
ReadResult<DaemonCommand> read_daemon_link(Matches& m) {
  FieldReader r(m);
  daemon::Link value{r.optional<json::Uuid>("node"), r.required<std::string>("cloud")};
  return r.finish(DaemonCommand(std::move(value)));
}

// One row per subcommand of daemon_command, under the same names. The five plain rows differ only
// in the type given to the template, so a wrong type there would compile and run another command
// under that name.
constexpr std::array<SubcommandReader<DaemonCommand>, 7> kDaemonReaders{{
    {"get-token", read_daemon_plain<daemon::GetToken>},
    {"get-config", read_daemon_plain<daemon::GetConfig>},
    {"status", read_daemon_status},
    {"start", read_daemon_plain<daemon::Start>},
    {"stop", read_daemon_plain<daemon::Stop>},
    {"restart", read_daemon_plain<daemon::Restart>},
    {"link", read_daemon_link},
}};

}  // namespace

// Works in two steps: read_subcommand picks the row for the nested name and yields a
// LocalNodeCommand, then `wrap` puts it into commands::LocalNode as a CliCommand. It stands
// outside the unnamed namespace because the root table in tree_root.cpp takes its address.
ReadResult<CliCommand> read_local_node(Matches& m) {
  return wrap<commands::LocalNode>(
      read_subcommand<LocalNodeCommand>(m, std::span(kLocalNodeReaders)));
}

// Same two steps with the daemon table. `korvel daemon status --json` arrives here from the
// `daemon` row, goes on to read_daemon_status, and comes back as a Status with its flag set,
// inside commands::Daemon.
ReadResult<CliCommand> read_daemon(Matches& m) {
  return wrap<commands::Daemon>(read_subcommand<DaemonCommand>(m, std::span(kDaemonReaders)));
}

// Both optionals are passed on as they are, so "not given" remains distinct from a given value.
// `config` is read as a path, in line with the kind declared in cert_command.
ReadResult<CliCommand> read_cert(Matches& m) {
  FieldReader r(m);
  commands::Cert value{r.optional<std::string>("name"), r.flag("restart"),
                       r.optional<std::filesystem::path>("config")};
  return r.finish(CliCommand(std::move(value)));
}

// `fix` is a switch, so its absence is false and not an error.
ReadResult<CliCommand> read_doctor(Matches& m) {
  FieldReader r(m);
  commands::Doctor value{r.flag("fix")};
  return r.finish(CliCommand(value));
}

}  // namespace korvel::cli::tree
