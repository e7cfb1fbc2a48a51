#include "client/cli/unread_group.h"

namespace korvel::cli {

Command add_unread_subcommands(Command group, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    group.subcommands.push_back(Command{.name = std::string(name),
                                        .args = {Arg{.id = "args",
                                                     .action = ArgAction::Append,
                                                     .positional = true,
                                                     .multiple = true,
                                                     .raw_trailing = true,
                                                     .min_values = 0,
                                                     .hidden = true}}});
  }
  return group;
}

ReadResult<UnreadGroupCommand> read_unread_group(Matches& m) {
  auto chosen = m.take_subcommand();
  if (!chosen) return missing_subcommand_error();
  FieldReader r(chosen->second);
  UnreadGroupCommand value{std::move(chosen->first), r.list<std::string>("args")};
  return r.finish(std::move(value));
}

}  // namespace korvel::cli
