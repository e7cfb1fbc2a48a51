// Commands that update the program and the nodes from signed release manifests and that look
// at the cluster: `cluster-status`, `rename-node`, `update`, `update-node`, `discover` and
// `clients`.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/cli/product_links.h"
#include "client/cli/tree.h"

namespace korvel::cli::tree {
namespace {

// X.Y.Z: three decimal numbers without leading zeros.
Result<std::string> parse_release_version(std::string_view text) {
  // Built once up front so that every rejection below reports the complete input, not just the
  // part that failed.
  const Error failure = make_error("invalid release version " + std::string(text) +
                                   " (expected X.Y.Z without leading zeros)");
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  // Takes one dot-separated part per turn. For "1.20.3" the parts start at 0, 2 and 5, and the
  // turn that finds no further dot is the last.
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Without another dot, `dot` is npos and the count is far larger than the text; substr cuts it
    // to what remains, so the last part needs no special case. After a trailing dot, `start`
    // equals the length, which substr allows, and the part is empty.
    const std::string_view part = text.substr(start, dot - start);
    // The empty check rejects "", "1..3" and "1.2.". The second check rejects "01" but lets a
    // single "0" through, so "0.4.0" is valid.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return failure;
    std::uint64_t number = 0;
    for (char c : part) {
      // Only ASCII digits pass, so signs, spaces and suffixes such as "1.2.3-rc1" are refused.
      if (c < '0' || c > '9') return failure;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and is
      // accepted, while 6 is refused.
      if (number > (UINT64_MAX - digit) / 10) return failure;
      number = number * 10 + digit;
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 3) return failure;
  // Writing the numbers out again gives the same text as the input, because leading zeros and
  // foreign characters were refused above. Equal versions therefore always have equal strings.
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

// The "--version" of the update commands also takes the tag form "v1.2.3".
Result<Value, std::string> release_version_option(std::string_view text) {
  // Removes a single lowercase "v" only, so "V1.2.3" and "vv1.2.3" fail in the parser. The error
  // message then shows the text without the removed letter: "v1.2" is reported as "1.2".
  if (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_release_version(text);
  // The option parser reports errors as plain text, so only the message of the Error is kept.
  if (!version) return std::move(version.error().message);
  // The stored value has no "v", so `v1.2.3` and `1.2.3` reach the command as the same string.
  return Value(std::move(*version));
}

// The three arguments both update commands declare first, identically.
std::vector<Arg> shared_update_args() {
  // Returns a new list on each call, to which each command appends its own options. read_update
  // and read_update_node both ask for these three ids, including the hidden `channel`, so removing
  // one here means changing both readers.
  return {
      Arg{.id = "from",
          .help = "Remote manifest base URL, or a `*.json` manifest file used as is. Defaults to "
                  "the local node's configured `[update].manifest_url`, falling back to " +
                  std::string(product::kUpdateAddress)},
      Arg{.id = "channel",
          .hidden = true,
          .help = "Retired release channel. Parsed so old scripts keep working, then ignored with "
                  "a notice: Korvel follows one stable track"},
      Arg{.id = "remote_token",
          .env = "KORVEL_UPDATE_TOKEN",
          .hide_env_value = true,
          .help = "Bearer token for the remote URL. Defaults to `$KORVEL_UPDATE_TOKEN`, then the "
                  "local node's configured `[update].token`"},
  };
}

// Attaches release_version_option as the value parser. ValueType::Text is what lets the readers
// fetch the result as a std::string, already normalised. The help text is a parameter because the
// two commands treat older releases differently.
Arg version_arg(std::string help) {
  return Arg{.id = "version",
             .value_name = "X.Y.Z",
             .kind = kinds::own(release_version_option, ValueType::Text, "release version"),
             .help = std::move(help)};
}

}  // namespace

Command cluster_status_command() {
  return Command{.name = "cluster-status", .about = "Show cluster status information"};
}

// `node_id` has no kind set, unlike the `node` options with kinds::uuid(), and read_rename_node
// accordingly takes it as a string.
Command rename_node_command() {
  return Command{.name = "rename-node",
                 .about = "Rename a cluster node (change persists permanently to config)",
                 .args = {
                     Arg{.id = "node_id",
                         .positional = true,
                         .required = true,
                         .help = "Node ID (UUID) of the node to rename"},
                     Arg{.id = "name",
                         .positional = true,
                         .required = true,
                         .help = "New display name for the node. An empty string (\"\") clears it"},
                 }};
}

// The short description is kept in one constant because it is used twice, as `about` and as the
// opening argument of long_description.
Command update_command() {
  constexpr std::string_view about =
      "Pull a fresh `korvel` CLI binary and replace this binary in place";
  Command update{
      .name = "update",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "Download the `korvel` CLI for this platform from the update server, check its release "
          "signature, size and SHA-256, and replace this binary in place. A version older than "
          "the running one is refused. By default fetches from " +
              std::string(product::kSiteName) +
              "; pass `--from <url>` to use an alternative manifest URL (https, or plain http only "
              "on a loopback host)."),
      .args = shared_update_args()};
  update.args.push_back(
      Arg{.id = "dry_run",
          .action = ArgAction::SetTrue,
          .help = "Verify the signed manifest and report the CLI version, its signing key and "
                  "what an update would do, without downloading or changing anything"});
  update.args.push_back(version_arg(
      "Install this exact release (X.Y.Z) from its own signed manifest instead of the newest one. "
      "Only the 10 most recent releases stay published, and a release older than the running "
      "CLI is refused"));
  return update;
}

Command update_node_command() {
  constexpr std::string_view about = "Ask a node to self-update from a remote manifest URL";
  Command update_node{
      .name = "update-node",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "With no arguments this updates the local node, following the same `[update]` "
          "manifest URL the node already tracks. The daemon fetches the manifest, downloads the "
          "daemon and CLI binaries for its own platform, verifies both, installs or updates the "
          "CLI, and restarts. With `--refresh-artifacts`, the daemon additionally downloads the "
          "remaining artifacts in the manifest into its local staging trees."),
      .aliases = {"update-daemon"},
      .args = shared_update_args()};
  update_node.args.push_back(
      Arg{.id = "refresh_artifacts",
          .action = ArgAction::SetTrue,
          .help = "Additionally refresh the other bundled artifacts. The CLI for this node is "
                  "always refreshed even when this flag is omitted"});
  update_node.args.push_back(version_arg(
      "Install this exact release (X.Y.Z) from its own signed manifest instead of the newest one. "
      "Only the 10 most recent releases stay published. A node already ahead of it is never "
      "downgraded"));
  update_node.args.push_back(
      Arg{.id = "cluster",
          .action = ArgAction::SetTrue,
          .help = "Update every outdated node of the cluster in one run (staged together, one "
                  "restart), not only the connected node"});
  // This option and `version` both choose the release to install, hence the conflict, and a
  // rollout to match another node has a meaning only with `cluster`. Both rules live in this
  // declaration: read_update_node copies the values without testing the combination, so dropping a
  // rule here would let the pair through to the command.
  update_node.args.push_back(
      Arg{.id = "match_node",
          .value_name = "NAME",
          .help = "With --cluster: roll out the release the named node runs (its display name or "
                  "node id), e.g. the one you tested first",
          .conflicts_with = {"version"},
          .requires_ids = {"cluster"}});
  update_node.args.push_back(
      Arg{.id = "dry_run",
          .action = ArgAction::SetTrue,
          .help = "Verify the target manifest and show which release each node would move to, "
                  "without asking any node to update"});
  return update_node;
}

Command discover_command() {
  return Command{.name = "discover", .about = "Discover Korvel nodes on the Tailscale network"};
}

// `node` and `all` exclude each other, since one narrows the listing to a single node and the
// other widens it to every connected one. The conflict is declared on `node` alone, and
// read_clients_ls does not repeat the check.
Command clients_command() {
  constexpr std::string_view about =
      "List clients currently connected to the daemon and known cluster nodes";
  return group(Command{
      .name = "clients",
      .about = std::string(about),
      .long_about = long_description(
          about,
          "Only clients that self-identify via `Auth.client_kind` (currently the Korvel "
          "desktop/mobile app and the `korvel` CLI) are reported. The `connection_id` shown here "
          "is what you pass as `--client` to `korvel logs app|frontend|perf`. The node table "
          "shows node UUIDs for `korvel logs daemon --node <node-id>`."),
      .subcommands = {Command{
          .name = "ls",
          .about = "List connected clients and cluster nodes",
          .args = {
              Arg{.id = "node",
                  .kind = kinds::uuid(),
                  .help = "List the clients connected to this node instead of the connected one",
                  .conflicts_with = {"all"}},
              Arg{.id = "all",
                  .action = ArgAction::SetTrue,
                  .help = "List the clients of every connected node"},
          }}}});
}

// The command has no arguments, so the matches stay unnamed and this reader cannot fail.
ReadResult<CliCommand> read_cluster_status(Matches&) {
  return CliCommand(commands::ClusterStatus{});
}

ReadResult<CliCommand> read_rename_node(Matches& m) {
  FieldReader r(m);
  commands::RenameNode value{r.required<std::string>("node_id"), r.required<std::string>("name")};
  return r.finish(CliCommand(std::move(value)));
}

// Options that were not given stay empty optionals. The fallbacks that the help texts describe,
// such as the configured manifest URL, are not filled in here, so whoever runs the command can
// still tell that nothing was passed.
ReadResult<CliCommand> read_update(Matches& m) {
  FieldReader r(m);
  commands::Update value{r.optional<std::string>("from"), r.optional<std::string>("channel"),
                         r.optional<std::string>("remote_token"), r.flag("dry_run"),
                         r.optional<std::string>("version")};
  return r.finish(CliCommand(std::move(value)));
}

// The order follows the fields of UpdateNode, not the order in which the options are declared.
// Strings and flags alternate, so many slips fail to compile, but exchanging two values of the
// same type, such as `version` and `match_node`, goes unnoticed.
ReadResult<CliCommand> read_update_node(Matches& m) {
  FieldReader r(m);
  commands::UpdateNode value{
      r.optional<std::string>("from"),         r.optional<std::string>("channel"),
      r.optional<std::string>("remote_token"), r.flag("refresh_artifacts"),
      r.optional<std::string>("version"),      r.flag("cluster"),
      r.optional<std::string>("match_node"),   r.flag("dry_run")};
  return r.finish(CliCommand(std::move(value)));
}

ReadResult<CliCommand> read_discover(Matches&) {
  return CliCommand(commands::Discover{});
}

namespace {

// With neither option given, the node is empty and the flag false, which stands for the node the
// CLI is connected to.
ReadResult<ClientsCommand> read_clients_ls(Matches& m) {
  FieldReader r(m);
  clients::Ls value{r.optional<json::Uuid>("node"), r.flag("all")};
  return r.finish(ClientsCommand(value));
}

constexpr std::array<SubcommandReader<ClientsCommand>, 1> kClientsReaders{{
    {"ls", read_clients_ls},
}};

}  // namespace

// Reads in two steps: the table lookup yields a ClientsCommand, then wrap turns that result into a
// CliCommand holding commands::Clients, the type shared by all top-level readers here.
ReadResult<CliCommand> read_clients(Matches& m) {
  return wrap<commands::Clients>(read_subcommand<ClientsCommand>(m, std::span(kClientsReaders)));
}

}  // namespace korvel::cli::tree
