#pragma once

// Checks of one card's own data against a tool's or command's arguments: checklist changes, an
// owner step's run bound to the script hash the caller read, card history queries, and custom
// stages against the project's pipeline.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/stages.h"
#include "core/result/result.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_cards.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

inline constexpr std::size_t kDefaultHistoryLimit = 40;

// The texts of a checklist change, trimmed, blank ones none; exactly one is given.
struct ChecklistChange {
  std::optional<std::string> add;
  std::optional<std::string> check;
  std::optional<std::string> uncheck;
  std::optional<std::string> remove;
};

Result<proto::FactoryChecklistOp> checklist_op(const ChecklistChange& change,
                                               std::span<const proto::FactoryCheckItem> checklist);

// Only for an owner step whose stored script has exactly the hash given.
Result<proto::client_message::RunFactoryStep> run_step_request_for_card(
    const proto::FactoryCard& card, std::string_view sha256, std::string request_id);

struct CardHistoryArgs {
  std::vector<std::string> kinds;
  std::size_t limit = kDefaultHistoryLimit;
  std::optional<json::Timestamp> since;
  bool operator==(const CardHistoryArgs&) const = default;
};

// A history query's start: none for none, else the RFC 3339 time it names.
Result<std::optional<json::Timestamp>> history_since(const std::optional<std::string>& text);

// Entry kinds as the journal names them: in lower case, with "_" for "-".
std::vector<std::string> history_kinds(std::vector<std::string> kinds);

struct CardHistory {
  json::Array entries;
  std::size_t left_out = 0;
};

// The newest `limit` entries after `since` of the given kinds, oldest first.
CardHistory card_history_json(const CardHistoryArgs& args,
                              std::vector<proto::FactoryCardEntry> entries);

// A custom stage switched on or off must be one of the project's pipeline, when one is known.
Status<> check_card_stage_keys(const proto::FactoryBoard& board, const proto::FactoryCard& card,
                               const StageModes& stages);

}  // namespace korvel::factory
