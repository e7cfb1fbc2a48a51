/*
 * Takes the chosen subcommand and its trailing words without judging them, or returns the
 * missing-subcommand error when none was given.
 */
#include "client/cli/unread_group.h"

namespace korvel::cli {

ReadResult<UnreadGroupCommand> read_unread_group(Matches& m) {
  auto chosen = m.take_subcommand();
  if (!chosen) return missing_subcommand_error();
  FieldReader r(chosen->second);
  UnreadGroupCommand value{std::move(chosen->first), r.list<std::string>("args")};
  return r.finish(std::move(value));
}

}  // namespace korvel::cli
