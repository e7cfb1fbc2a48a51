#pragma once

// Declarations of a command tree: plain aggregates written as tables with designated
// initialisers. Names the tables leave empty are derived when the tree is prepared: an option's
// long name is its identifier with "-" for "_", a value name is the identifier in upper case.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cli/value.h"

namespace korvel::cli {

enum class ArgAction {
  Set,      // one value per occurrence, at most one occurrence
  Append,   // values of every occurrence accumulate
  SetTrue,  // a flag: true when given
  Help,     // prints help
  Version,  // prints the version
};

struct Arg {
  std::string id{};
  std::string long_name{};  // options only; derived from the identifier when empty
  char short_name = 0;
  std::string value_name{};  // derived from the identifier when empty
  ValueKind kind = kinds::text();
  ArgAction action = ArgAction::Set;
  bool positional = false;
  bool multiple = false;       // positional taking one or more words
  bool raw_trailing = false;   // positional taking every remaining word as typed
  std::size_t min_values = 1;  // a positional with 0 may be left out even when listed as many
  bool required = false;
  bool hidden = false;
  char delimiter = 0;  // splits each given text into several values
  std::vector<std::string> defaults{};
  std::string env{};
  bool hide_env_value = false;
  std::string help{};
  std::vector<std::string> conflicts_with{};
  std::vector<std::string> requires_ids{};
  std::vector<std::pair<std::string, std::string>> required_if_eq{};  // (other id, its raw value)

  // Filled when the tree is prepared.
  std::optional<std::string> env_value{};  // the variable's value at that moment
  std::string long_help{};                 // only the automatic help flag has one
  std::size_t position = 0;                // positionals: 1-based place on the command line

  bool takes_value() const { return action == ArgAction::Set || action == ArgAction::Append; }
};

struct Command {
  std::string name{};
  std::string about{};
  std::string long_about{};
  std::string after_help{};
  std::string version{};
  bool hidden = false;
  std::vector<std::string> aliases{};          // accepted, never listed
  std::vector<std::string> visible_aliases{};  // accepted and listed beside the name in help
  bool subcommand_required = false;
  bool arg_required_else_help = false;
  std::vector<Arg> args{};
  std::vector<Command> subcommands{};

  // Filled when the tree is prepared.
  bool is_help_command = false;
  bool long_help_exists = false;

  const Arg* find_arg(std::string_view id) const;
  const Arg* find_long(std::string_view long_name) const;
  const Arg* find_short(char short_name) const;
  const Command* find_subcommand(std::string_view name_or_alias) const;
  std::vector<const Arg*> positionals() const;
  bool has_positionals() const;
  // Any subcommand a user is meant to see: not hidden, and not the automatic "help".
  bool has_visible_subcommands() const;
};

// Looks up an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Derives the names the tables leave empty, reads every declared environment variable through
// `env` (so the values are those of this moment), and adds what every command gets: the help
// flag, the version flag on a command with a version, and the "help" subcommand on a command
// with subcommands.
void prepare_command_tree(Command& root, const EnvLookup& env);

// "Text." then an empty line and the paragraph: the long form of a command's description.
std::string long_description(std::string_view about, std::string_view paragraph);

// A group: it needs a subcommand, and typed alone it prints its help.
Command group(Command command);

}  // namespace korvel::cli
