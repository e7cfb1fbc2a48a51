#pragma once

// The arguments the factory tools share beyond the factory's own readers: a column, the extra
// fields of a card listing, and who the caller is.

#include <optional>
#include <string_view>

#include "client/factory/card_list.h"
#include "core/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// A column word when given; "{key} must be a string" for another JSON type.
Result<std::optional<proto::FactoryColumn>> optional_column_arg(const json::Value& arguments,
                                                                std::string_view key);

// "fields": brief, checklist and acceptance.
Result<factory::CardListSwitches> card_fields_arg(const json::Value& arguments);

// The agent of KORVEL_AGENT_ID, else the session of KORVEL_SESSION_ID, else the owner.
proto::FactoryHolder current_factory_holder();

}  // namespace korvel::mcp
