#include "client/cli/command_rows.h"

#include "client/cli/unread_group.h"

namespace korvel::cli::rows {
namespace {

std::vector<std::string> texts(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

Arg build_arg(const ArgRow& row) {
  Arg arg{
      .id = std::string(row.id),
      .long_name = std::string(row.long_name),
      .short_name = row.short_name,
      .value_name = std::string(row.value_name),
      .action = row.action,
      .positional = (row.flags & kPositional) != 0,
      .multiple = (row.flags & kMultiple) != 0,
      .raw_trailing = (row.flags & kRawTrailing) != 0,
      .min_values = (row.flags & kMinZero) != 0 ? std::size_t{0} : std::size_t{1},
      .required = (row.flags & kRequired) != 0,
      .hidden = (row.flags & kHidden) != 0,
      .delimiter = row.delimiter,
      .defaults = texts(row.defaults),
      .env = std::string(row.env),
      .hide_env_value = (row.flags & kHideEnvValue) != 0,
      .help = join(row.help),
      .conflicts_with = texts(row.conflicts),
      .requires_ids = texts(row.requires_ids),
  };
  if (row.kind != nullptr) arg.kind = row.kind();
  if (!row.required_if_id.empty()) {
    arg.required_if_eq.emplace_back(row.required_if_id, row.required_if_value);
  }
  return arg;
}

}  // namespace

std::string join(Text text) {
  std::string out;
  for (std::string_view piece : text) out += piece;
  return out;
}

void append_args(Command& command, std::span<const ArgRow> args) {
  for (const ArgRow& row : args) command.args.push_back(build_arg(row));
}

Command build(const CommandRow& row) {
  Command command{
      .name = std::string(row.name),
      .about = join(row.about),
      .after_help = join(row.after_help),
      .version = std::string(row.version),
      .hidden = (row.flags & kHiddenCommand) != 0,
      .aliases = texts(row.aliases),
      .visible_aliases = texts(row.visible_aliases),
  };
  if (!row.more.empty()) command.long_about = long_description(command.about, join(row.more));
  append_args(command, row.args);
  for (const CommandRow* sub : row.subcommands) command.subcommands.push_back(build(*sub));
  if (!row.unread.empty()) command = add_unread_subcommands(std::move(command), row.unread);
  if ((row.flags & kGroup) != 0) command = group(std::move(command));
  return command;
}

void name_conflict(Command& command, std::string_view placeholder, std::string_view id) {
  for (Arg& arg : command.args) {
    for (std::string& other : arg.conflicts_with) {
      if (other == placeholder) other = std::string(id);
    }
  }
}

}  // namespace korvel::cli::rows
