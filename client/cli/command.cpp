#include "client/cli/command.h"

#include <algorithm>
#include <cctype>

namespace korvel::cli {
namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string dashed(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool arg_wants_long_help(const Arg& arg) {
  if (arg.hidden) return false;
  return std::any_of(arg.kind.possible.begin(), arg.kind.possible.end(),
                     [](const PossibleValue& value) { return !value.help.empty(); }) &&
         arg.takes_value();
}

Command help_command() {
  return Command{
      .name = "help",
      .about = std::string(kHelpAbout),
      .args = {Arg{.id = "subcommand",
                   .value_name = "COMMAND",
                   .action = ArgAction::Append,
                   .positional = true,
                   .multiple = true,
                   .min_values = 0,
                   .help = "Print help for the subcommand(s)"}},
      .is_help_command = true,
  };
}

void prepare(Command& command, const EnvLookup& env) {
  std::size_t position = 0;
  for (Arg& arg : command.args) {
    if (arg.value_name.empty()) arg.value_name = upper(arg.id);
    if (arg.positional) {
      arg.position = ++position;
    } else if (arg.long_name.empty()) {
      arg.long_name = dashed(arg.id);
    }
    if (arg.action == ArgAction::SetTrue) {
      arg.kind = kinds::boolean();
      if (arg.defaults.empty()) arg.defaults = {"false"};
    }
    if (!arg.env.empty()) arg.env_value = env(arg.env);
  }

  command.long_help_exists = !command.long_about.empty() ||
                             std::any_of(command.args.begin(), command.args.end(),
                                         [](const Arg& arg) { return arg_wants_long_help(arg); });

  if (!command.is_help_command) {
    Arg help{.id = "help", .long_name = "help", .short_name = 'h', .action = ArgAction::Help};
    if (command.long_help_exists) {
      help.help = "Print help (see more with '--help')";
      help.long_help = "Print help (see a summary with '-h')";
    } else {
      help.help = "Print help";
    }
    command.args.push_back(std::move(help));
  }
  if (!command.version.empty()) {
    command.args.push_back(Arg{.id = "version",
                               .long_name = "version",
                               .short_name = 'V',
                               .action = ArgAction::Version,
                               .help = "Print version"});
  }

  for (Command& sub : command.subcommands) prepare(sub, env);
  if (!command.subcommands.empty()) {
    Command help = help_command();
    prepare(help, env);
    command.subcommands.push_back(std::move(help));
  }
}

}  // namespace

const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view long_name) const {
  for (const Arg& arg : args) {
    if (!arg.positional && !arg.long_name.empty() && arg.long_name == long_name) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char short_name) const {
  for (const Arg& arg : args) {
    if (!arg.positional && arg.short_name != 0 && arg.short_name == short_name) return &arg;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name_or_alias) const {
  for (const Command& sub : subcommands) {
    if (sub.name == name_or_alias) return &sub;
    for (const std::string& alias : sub.aliases) {
      if (alias == name_or_alias) return &sub;
    }
    for (const std::string& alias : sub.visible_aliases) {
      if (alias == name_or_alias) return &sub;
    }
  }
  return nullptr;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const Arg& arg : args) {
    if (arg.positional) out.push_back(&arg);
  }
  return out;
}

bool Command::has_positionals() const {
  return std::any_of(args.begin(), args.end(), [](const Arg& arg) { return arg.positional; });
}

bool Command::has_visible_subcommands() const {
  return std::any_of(subcommands.begin(), subcommands.end(),
                     [](const Command& sub) { return !sub.hidden && !sub.is_help_command; });
}

void prepare_command_tree(Command& root, const EnvLookup& env) {
  prepare(root, env);
}

std::string long_description(std::string_view about, std::string_view paragraph) {
  std::string out(about);
  out += ".\n\n";
  out += paragraph;
  return out;
}

Command group(Command command) {
  command.subcommand_required = true;
  command.arg_required_else_help = true;
  return command;
}

}  // namespace korvel::cli
