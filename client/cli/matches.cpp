#include "client/cli/matches.h"

#include <algorithm>

#include "client/cli/command.h"

namespace korvel::cli {

ReadError missing_subcommand_error() {
  return ReadError{ReadError::Kind::MissingSubcommand,
                   "a subcommand is required but one was not provided"};
}

ReadError missing_argument_error(std::string_view id) {
  return ReadError{ReadError::Kind::MissingRequiredArgument,
                   "the following required argument was not provided: " + std::string(id)};
}

ReadError unknown_subcommand_error(std::string_view name) {
  return ReadError{ReadError::Kind::InvalidSubcommand,
                   "the subcommand '" + std::string(name) + "' wasn't recognized"};
}

std::string mismatch_message(std::string_view id, std::string_view detail) {
  return "Mismatch between definition and access of `" + std::string(id) + "`. " +
         std::string(detail);
}

const MatchedArg* Matches::find(std::string_view id) const {
  for (const MatchedArg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

MatchedArg* Matches::find(std::string_view id) {
  for (MatchedArg& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

std::optional<ValueSource> Matches::value_source(std::string_view id) const {
  const MatchedArg* arg = find(id);
  if (arg == nullptr) return std::nullopt;
  return arg->source;
}

std::vector<std::string> Matches::subcommand_path() const {
  std::vector<std::string> path;
  for (const Matches* level = this; level->subcommand; level = level->subcommand.get()) {
    path.push_back(level->subcommand_name);
  }
  return path;
}

std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
  if (!subcommand) return std::nullopt;
  std::pair<std::string, Matches> out{std::move(subcommand_name), std::move(*subcommand)};
  subcommand.reset();
  subcommand_name.clear();
  return out;
}

bool Matches::declares(std::string_view id) const {
  if (command == nullptr) return false;
  const Arg* arg = command->find_arg(id);
  return arg != nullptr && arg->action != ArgAction::Help && arg->action != ArgAction::Version;
}

std::vector<MatchedArg>::iterator Matches::position(std::string_view id) {
  return std::find_if(args.begin(), args.end(),
                      [&](const MatchedArg& arg) { return arg.id == id; });
}

ReadError Matches::unknown_id(std::string_view id) {
  return ReadError{ReadError::Kind::Mismatch,
                   mismatch_message(id,
                                    "Unknown argument or group id.  Make sure you are using the "
                                    "argument id and not the short or long flags")};
}

}  // namespace korvel::cli
