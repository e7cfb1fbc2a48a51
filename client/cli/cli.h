#pragma once

// The invocation of `korvel`: the global connection options and the chosen top-level command,
// read out of a parse of the command tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/cli/agents.h"
#include "client/cli/command.h"
#include "client/cli/matches.h"
#include "client/cli/parser.h"
#include "client/cli/team.h"
#include "client/cli/value_sets.h"
#include "protocol/json/uuid.h"
#include "util/result.h"

namespace korvel::cli {

// A group whose subcommands this build accepts without reading them: the subcommand's name and
// every word after it, as typed.
struct UnreadGroupCommand {
  std::string subcommand;
  std::vector<std::string> args;
};

namespace docs {
struct List {};
struct Search {
  std::vector<std::string> query;
  std::uint64_t limit = 0;
};
struct Read {
  std::string page;
  std::optional<std::string> section;
};
}  // namespace docs
using DocsCommand = std::variant<docs::List, docs::Search, docs::Read>;

namespace local_node {
struct Setup {
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> pairing_code_file;
};
struct Promote {
  std::filesystem::path dir;
  bool network = false;
  std::optional<std::filesystem::path> pairing_code_file;
};
struct Demote {
  std::filesystem::path dir;
};
}  // namespace local_node
using LocalNodeCommand = std::variant<local_node::Setup, local_node::Promote, local_node::Demote>;

namespace daemon {
struct GetToken {};
struct GetConfig {};
struct Status {
  bool json = false;
};
struct Start {};
struct Stop {};
struct Restart {};
struct Link {
  std::optional<json::Uuid> node;
  std::string cloud;
};
}  // namespace daemon
using DaemonCommand = std::variant<daemon::GetToken, daemon::GetConfig, daemon::Status,
                                   daemon::Start, daemon::Stop, daemon::Restart, daemon::Link>;

namespace agent {
struct Mcp {};
}  // namespace agent
using AgentCommand = std::variant<agent::Mcp>;

namespace clients {
struct Ls {
  std::optional<json::Uuid> node;
  bool all = false;
};
}  // namespace clients
using ClientsCommand = std::variant<clients::Ls>;

namespace watch_token {
struct Create {
  std::string label;
  std::vector<std::string> scopes;
  std::string expires;
  std::optional<std::filesystem::path> out;
};
struct List {};
struct Revoke {
  std::string id;
};
}  // namespace watch_token
using WatchTokenCommand = std::variant<watch_token::Create, watch_token::List, watch_token::Revoke>;

namespace profile {
struct Add {
  std::string name;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  bool tls = false;
  std::vector<std::string> nodes;
};
struct List {};
struct Remove {
  std::string name;
};
struct Use {
  std::string name;
};
struct Show {
  std::optional<std::string> name;
};
}  // namespace profile
using ProfileCommand =
    std::variant<profile::Add, profile::List, profile::Remove, profile::Use, profile::Show>;

namespace pairing {
struct Generate {
  Expiry expires;
  bool reusable = false;
};
struct Set {
  Expiry expires;
  bool single_use = false;
};
struct Clear {};
struct Status {};
}  // namespace pairing
using PairingCommand =
    std::variant<pairing::Generate, pairing::Set, pairing::Clear, pairing::Status>;

namespace identity {
struct Show {};
struct List {};
struct Forget {
  std::string address;
};
}  // namespace identity
using IdentityCommand = std::variant<identity::Show, identity::List, identity::Forget>;

// One type per top-level command, in the order the commands are declared.
namespace commands {
using json::Uuid;

struct New {
  std::string dir;
  std::optional<std::string> name;
};
struct Ls {};
struct Send {
  Uuid session;
  std::string prompt;
  bool detach = false;
};
struct Attach {
  Uuid session;
};
struct Kill {
  Uuid session;
};
struct ClusterStatus {};
struct Adopt {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> name;
  std::optional<std::string> dir;
};
struct Guide {
  std::optional<GuideTopic> topic;
};
struct Docs {
  DocsCommand command;
};
struct Ps {};
struct Version {};
struct Install {
  bool non_interactive = false;
  std::optional<std::string> name;
  bool json = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind;
  std::optional<std::string> user_secret;
  bool pairing_code = false;
  std::optional<std::filesystem::path> pairing_code_file;
  bool reinstall = false;
  bool user = false;
};
struct LocalNode {
  LocalNodeCommand command;
};
struct RenameNode {
  std::string node_id;
  std::string name;
};
struct Update {
  std::optional<std::string> from;
  std::optional<std::string> channel;
  std::optional<std::string> remote_token;
  bool dry_run = false;
  std::optional<std::string> version;  // X.Y.Z
};
struct UpdateNode {
  std::optional<std::string> from;
  std::optional<std::string> channel;
  std::optional<std::string> remote_token;
  bool refresh_artifacts = false;
  std::optional<std::string> version;  // X.Y.Z
  bool cluster = false;
  std::optional<std::string> match_node;
  bool dry_run = false;
};
struct Discover {};
struct Daemon {
  DaemonCommand command;
};
struct Cert {
  std::optional<std::string> name;
  bool restart = false;
  std::optional<std::filesystem::path> config;
};
struct Open {
  std::string dir;
  std::optional<std::string> shell;
  std::optional<std::string> name;
};
struct Tag {
  Uuid session;
  std::vector<std::string> tags;
};
struct Team {
  TeamCommand command;
};
struct Agent {
  AgentCommand command;
};
struct Export {
  Uuid session;
  std::string format;
};
struct Logs {
  UnreadGroupCommand command;
};
struct Clients {
  ClientsCommand command;
};
struct Internal {
  UnreadGroupCommand command;
};
struct Plugin {
  UnreadGroupCommand command;
};
struct Factory {
  UnreadGroupCommand command;
};
struct Github {
  UnreadGroupCommand command;
};
struct Node {
  UnreadGroupCommand command;
};
struct WatchToken {
  WatchTokenCommand command;
};
struct Workspace {
  UnreadGroupCommand command;
};
struct History {
  UnreadGroupCommand command;
};
struct Task {
  UnreadGroupCommand command;
};
struct Report {
  UnreadGroupCommand command;
};
struct Mcp {};
struct Doctor {
  bool fix = false;
};
struct Notes {
  UnreadGroupCommand command;
};
struct Time {
  UnreadGroupCommand command;
};
struct Settings {
  UnreadGroupCommand command;
};
struct AgentCli {
  UnreadGroupCommand command;
};
struct Tool {
  UnreadGroupCommand command;
};
struct Lessons {
  UnreadGroupCommand command;
};
struct Agents {
  AgentsCommand command;
};
struct File {
  UnreadGroupCommand command;
};
struct Git {
  UnreadGroupCommand command;
};
struct Profile {
  ProfileCommand command;
};
struct Pairing {
  PairingCommand command;
};
struct Identity {
  IdentityCommand command;
};

}  // namespace commands

using CliCommand =
    std::variant<commands::New, commands::Ls, commands::Send, commands::Attach, commands::Kill,
                 commands::ClusterStatus, commands::Adopt, commands::Guide, commands::Docs,
                 commands::Ps, commands::Version, commands::Install, commands::LocalNode,
                 commands::RenameNode, commands::Update, commands::UpdateNode, commands::Discover,
                 commands::Daemon, commands::Cert, commands::Open, commands::Tag, commands::Team,
                 commands::Agent, commands::Export, commands::Logs, commands::Clients,
                 commands::Internal, commands::Plugin, commands::Factory, commands::Github,
                 commands::Node, commands::WatchToken, commands::Workspace, commands::History,
                 commands::Task, commands::Report, commands::Mcp, commands::Doctor, commands::Notes,
                 commands::Time, commands::Settings, commands::AgentCli, commands::Tool,
                 commands::Lessons, commands::Agents, commands::File, commands::Git,
                 commands::Profile, commands::Pairing, commands::Identity>;

// The top-level command's name as typed without an alias ("update-node", "watch-token").
std::string_view cli_command_name(const CliCommand& command);

// Where each global option's value came from; none when it has no value.
struct GlobalSources {
  std::optional<ValueSource> host;
  std::optional<ValueSource> port;
  std::optional<ValueSource> token;
  std::optional<ValueSource> nodes;
  std::optional<ValueSource> tls;
  std::optional<ValueSource> identity;
  std::optional<ValueSource> profile;
};

// The parsed invocation. The parser gives no global option a default: whatever is absent here
// is completed later by the code that opens the node connection.
struct Cli {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::vector<std::string>> nodes;
  bool tls = false;
  std::optional<std::string> identity;
  std::optional<std::string> profile;
  CliCommand command;
  GlobalSources sources;
};

// The process environment, where a product variable ("KORVEL_" name) not set falls back to the
// same name with the older prefix "OLMET_".
EnvLookup product_environment();

// The complete command tree. Every environment variable an option declares is read now.
Command build_cli_command(const EnvLookup& env = product_environment());

ReadResult<Cli> cli_from_matches(Matches& matches);
ReadResult<CliCommand> cli_command_from_matches(Matches& matches);

// Parses a whole command line (program path first): the invocation, or how the program ends
// instead. A reading error is formatted against a freshly built tree; a disagreement between
// tree and reader (status 101) is a defect, not a usage error.
Result<Cli, Exit> parse_cli(std::span<const std::string> argv,
                            const EnvLookup& env = product_environment());

}  // namespace korvel::cli
