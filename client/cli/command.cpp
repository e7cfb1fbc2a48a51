#include "client/cli/command.h"

#include <algorithm>

namespace korvel::cli {

std::string join(Text text) {
  std::string out;
  for (std::string_view piece : text) out += piece;
  return out;
}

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
  for (const Command* sub : subcommands) {
    if (sub->name == name_or_alias) return sub;
    for (std::string_view alias : sub->aliases) {
      if (alias == name_or_alias) return sub;
    }
    for (std::string_view alias : sub->visible_aliases) {
      if (alias == name_or_alias) return sub;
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
                     [](const Command* sub) { return !sub->hidden && !sub->is_help_command; });
}

std::string Command::about_text() const {
  return join(about);
}

std::string Command::long_about() const {
  if (more.empty()) return {};
  return join(about) + ".\n\n" + join(more);
}

}  // namespace korvel::cli
