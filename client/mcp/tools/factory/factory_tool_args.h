#pragma once

// The rules the factory tools share over their typed arguments beyond the factory's own: a
// column, the extra fields of a card listing, a card history's filter, and who the caller is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/card_list.h"
#include "client/factory/step_args.h"
#include "client/mcp/gen/factory_tools.h"
#include "client/tools/tool_table.h"
#include "core/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// A column word when given; "{key} must be a string" for another JSON type.
Result<std::optional<proto::FactoryColumn>> optional_column_arg(const json::Value& arguments,
                                                                std::string_view key);

// The column a word names, when one is given.
Result<std::optional<proto::FactoryColumn>> optional_column(
    const Checked<std::optional<std::string>>& word);

// The fields a card listing adds in full: brief, checklist and acceptance.
Result<factory::CardListSwitches> card_fields(const Checked<std::vector<std::string>>& words);

// What a card history keeps: its since time, then its limit, then its entry kinds.
Result<factory::CardHistoryArgs> card_history_filter(
    const factory_tools::FactoryCardHistoryArgs& args);

// The agent of KORVEL_AGENT_ID, else the session of KORVEL_SESSION_ID, else the owner.
proto::FactoryHolder current_factory_holder();

}  // namespace korvel::mcp
