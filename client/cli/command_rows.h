#pragma once

// Command declarations as constant tables. The command compiler writes the tree as rows of plain
// constants, which compile in moments and cost nothing before the tree is built; building turns
// them into the Command values the parser walks.

#include <cstdint>
#include <span>
#include <string_view>

#include "client/cli/command.h"

namespace korvel::cli::rows {

// A text as pieces joined in order: literals and the product's named constants.
using Text = std::span<const std::string_view>;

enum ArgFlag : std::uint16_t {
  kPositional = 1 << 0,
  kMultiple = 1 << 1,
  kRawTrailing = 1 << 2,
  kMinZero = 1 << 3,
  kRequired = 1 << 4,
  kHidden = 1 << 5,
  kHideEnvValue = 1 << 6,
};

struct ArgRow {
  std::string_view id{};
  std::string_view long_name{};  // empty: derived from the identifier
  char short_name = 0;
  std::string_view value_name{};  // empty: derived from the identifier
  ValueKind (*kind)() = nullptr;  // none: text
  ArgAction action = ArgAction::Set;
  std::uint16_t flags = 0;
  char delimiter = 0;
  std::span<const std::string_view> defaults{};
  std::string_view env{};
  Text help{};
  std::span<const std::string_view> conflicts{};
  std::span<const std::string_view> requires_ids{};
  std::string_view required_if_id{};
  std::string_view required_if_value{};
};

enum CommandFlag : std::uint8_t {
  kHiddenCommand = 1 << 0,
  kGroup = 1 << 1,  // needs a subcommand; typed alone it prints its help
};

struct CommandRow {
  std::string_view name{};
  Text about{};
  Text more{};  // second paragraph of the long description
  Text after_help{};
  std::string_view version{};
  std::span<const std::string_view> aliases{};
  std::span<const std::string_view> visible_aliases{};
  std::uint8_t flags = 0;
  std::span<const ArgRow> args{};
  std::span<const CommandRow* const> subcommands{};
  std::span<const std::string_view> unread{};  // subcommands taking every further word as typed
};

std::string join(Text text);

// Appends the arguments of the rows to a command.
void append_args(Command& command, std::span<const ArgRow> args);

// The command of a row with all its subcommands.
Command build(const CommandRow& row);

// Makes every conflict named `placeholder` name `id` instead: a row set included by several
// commands names the including command's own argument this way.
void name_conflict(Command& command, std::string_view placeholder, std::string_view id);

}  // namespace korvel::cli::rows
