#pragma once

// A command tree as constant data. The command compiler writes every command of the program as
// rows of these types, complete: derived names, the help and version flags and the "help"
// subcommand are already in place, so a run walks the rows and builds nothing. An option's long
// name is its identifier with "-" for "_", a value name is the identifier in upper case.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/value.h"

namespace korvel::cli {

// A text as pieces joined in order: literals and the product's named constants.
using Text = std::span<const std::string_view>;
using Names = std::span<const std::string_view>;

std::string join(Text text);

enum class ArgAction {
  Set,      // one value per occurrence, at most one occurrence
  Append,   // values of every occurrence accumulate
  SetTrue,  // a flag: true when given
  Help,     // prints help
  Version,  // prints the version
};

struct Arg {
  std::string_view id{};
  std::string_view long_name{};  // options only
  char short_name = 0;
  std::string_view value_name{};
  const ValueKind* kind = &kinds::kText;
  ArgAction action = ArgAction::Set;
  bool positional = false;
  bool multiple = false;         // positional taking one or more words
  bool raw_trailing = false;     // positional taking every remaining word as typed
  bool after_separator = false;  // positional given only after "--"
  std::size_t min_values = 1;    // a positional with 0 may be left out even when listed as many
  bool required = false;
  bool hidden = false;
  char delimiter = 0;  // splits each given text into several values
  Names defaults{};
  std::string_view env{};
  bool hide_env_value = false;
  Text help{};
  std::string_view long_help{};  // only the automatic help flag has one
  Names conflicts_with{};
  Names requires_ids{};
  Names required_unless_ids{};           // required unless one of these was given
  std::string_view required_if_id{};     // required when that argument was given...
  std::string_view required_if_value{};  // ...with this raw value
  std::size_t position = 0;              // positionals: 1-based place on the command line

  constexpr bool takes_value() const {
    return action == ArgAction::Set || action == ArgAction::Append;
  }
};

struct Command {
  std::string_view name{};
  Text about{};
  Text more{};  // second paragraph of the long description
  Text after_help{};
  std::string_view version{};
  bool hidden = false;
  Names aliases{};          // accepted, never listed
  Names visible_aliases{};  // accepted and listed beside the name in help
  bool subcommand_required = false;
  bool arg_required_else_help = false;
  std::span<const Arg> args{};
  std::span<const Command* const> subcommands{};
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
  // The description; the long form adds the second paragraph: "Text." then an empty line.
  std::string about_text() const;
  std::string long_about() const;
};

// Looks up an environment variable; none when it is not set. Variables are read when a parse
// or a help page needs them.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What every command gets, for the command compiler's rows to name: the help flag (the long
// form where the command has a longer page), the version flag, and the "help" subcommand.
namespace prepared {
inline constexpr std::string_view kHelpText[] = {"Print help"};
inline constexpr std::string_view kHelpTextWithLong[] = {"Print help (see more with '--help')"};
inline constexpr std::string_view kVersionText[] = {"Print version"};
inline constexpr std::string_view kHelpCommandAbout[] = {
    "Print this message or the help of the given subcommand(s)"};
inline constexpr std::string_view kHelpCommandArgHelp[] = {"Print help for the subcommand(s)"};
inline constexpr std::string_view kFalse[] = {"false"};
}  // namespace prepared

inline constexpr Arg kHelpFlag{.id = "help",
                               .long_name = "help",
                               .short_name = 'h',
                               .action = ArgAction::Help,
                               .help = prepared::kHelpText};
inline constexpr Arg kHelpFlagWithLong{.id = "help",
                                       .long_name = "help",
                                       .short_name = 'h',
                                       .action = ArgAction::Help,
                                       .help = prepared::kHelpTextWithLong,
                                       .long_help = "Print help (see a summary with '-h')"};
inline constexpr Arg kVersionFlag{.id = "version",
                                  .long_name = "version",
                                  .short_name = 'V',
                                  .action = ArgAction::Version,
                                  .help = prepared::kVersionText};

namespace prepared {
inline constexpr Arg kHelpCommandArgs[] = {Arg{.id = "subcommand",
                                               .value_name = "COMMAND",
                                               .action = ArgAction::Append,
                                               .positional = true,
                                               .multiple = true,
                                               .min_values = 0,
                                               .help = kHelpCommandArgHelp,
                                               .position = 1}};
}  // namespace prepared

inline constexpr Command kHelpCommand{.name = "help",
                                      .about = prepared::kHelpCommandAbout,
                                      .args = prepared::kHelpCommandArgs,
                                      .is_help_command = true};

}  // namespace korvel::cli
