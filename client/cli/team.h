/*
 * Defines plain data that carries a parsed `team` command from the argument matches to the code
 * that runs it. The builder adds the subcommands to the command tree, and the reader turns the
 * matches of one command line into exactly one alternative of the variant. Optional fields keep
 * "not given" apart from a typed value, while flags and lists start out false or empty. A new
 * subcommand needs a struct here, an entry in the variant, and matching work in both the builder
 * and the reader.
 */
#pragma once

// The value of a `team` command line: one variant per subcommand, fields named after the
// argument identifiers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/command.h"
#include "client/cli/matches.h"
#include "client/cli/value_sets.h"
#include "protocol/json/uuid.h"

namespace korvel::cli {
namespace team {

using json::Uuid;

struct Ls {
  bool json = false;
};
struct Get {
  Uuid team_id;
  bool json = false;
};
struct Create {
  std::string name;
  std::string working_dir;
  TeamAgentKind agent = TeamAgentKind::Claude;
  std::optional<std::string> model;
  std::optional<std::string> custom_cmd;
  std::vector<std::string> args;
  std::optional<Uuid> project_id;
  bool headless = false;
  std::optional<std::string> permission_mode;
  std::optional<Uuid> node_id;
};
struct SpawnWorker {
  Uuid team_id;
  std::string working_dir;
  std::optional<std::string> name;
  TeamAgentKind agent = TeamAgentKind::Claude;
  std::optional<std::string> model;
  std::optional<std::string> role;
  std::optional<std::string> tier;
  std::optional<std::string> custom_cmd;
  std::vector<std::string> args;
};
struct Delete {
  Uuid team_id;
};
// Carries the same fields as Assign plus a timeout, so a change to the fields they share usually
// belongs in both.
struct Handoff {
  Uuid team_id;
  std::optional<std::string> name;
  std::string prompt;
  std::optional<std::string> working_dir;
  TeamAgentKind agent = TeamAgentKind::Claude;
  std::optional<std::string> model;
  std::optional<std::string> role;
  std::optional<std::string> tier;
  std::optional<std::string> custom_cmd;
  std::optional<std::uint64_t> timeout;
};
struct Assign {
  Uuid team_id;
  std::optional<std::string> name;
  std::string prompt;
  std::optional<std::string> working_dir;
  TeamAgentKind agent = TeamAgentKind::Claude;
  std::optional<std::string> model;
  std::optional<std::string> role;
  std::optional<std::string> tier;
  std::optional<std::string> custom_cmd;
};
// The type allows a recipient and `broadcast` together, or neither; code that uses it can't assume
// that exactly one is set.
struct Send {
  Uuid team_id;
  std::optional<Uuid> to;
  bool broadcast = false;
  std::string message;
  std::optional<Uuid> from;
};
struct Inbox {
  Uuid team_id;
  std::optional<Uuid> session;
  std::optional<std::uint64_t> since;
  bool watch = false;
};
struct Workers {
  Uuid team_id;
  bool json = false;
};
struct Roster {
  Uuid team_id;
  bool json = false;
};
// An omitted worker list and an empty one look the same here, unlike in Wait, where the optional
// around the list tells them apart.
struct Merge {
  Uuid team_id;
  std::vector<Uuid> workers;
  std::optional<std::string> target_branch;
  bool apply = false;
};
// Two separate flags keep a third state: with both false, the command line stated no outcome.
struct Report {
  Uuid team_id;
  bool success = false;
  bool failure = false;
  std::optional<std::string> result;
  std::optional<Uuid> session;
};
struct Summary {
  Uuid team_id;
  std::optional<std::string> result;
};
struct RefreshContext {
  Uuid team_id;
  std::optional<std::string> carryover;
};
struct Models {
  std::optional<std::string> provider;
  bool refresh = false;
  std::optional<Uuid> node;
  bool json = false;
};
struct Wait {
  Uuid team_id;
  std::optional<std::vector<Uuid>> for_workers;  // absent when "--for" was not given
  std::optional<std::uint64_t> timeout;
  std::optional<Uuid> wait_id;
};
struct Status {};
struct Mcp {};

}  // namespace team

using TeamCommand =
    std::variant<team::Ls, team::Get, team::Create, team::SpawnWorker, team::Delete, team::Handoff,
                 team::Assign, team::Send, team::Inbox, team::Workers, team::Roster, team::Merge,
                 team::Report, team::Summary, team::RefreshContext, team::Models, team::Wait,
                 team::Status, team::Mcp>;

// Appends the nineteen subcommands to the `team` group.
Command add_team_subcommands(Command team);

// Takes the matches by mutable reference, so the caller should not count on them being unchanged
// afterwards.
ReadResult<TeamCommand> team_command_from_matches(Matches& matches);

}  // namespace korvel::cli
