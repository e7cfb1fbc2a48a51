#pragma once

// How card texts and card values are shown to agents and people: clipped, cut short, and the
// view names of columns and tiers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"

namespace korvel::factory {

// White space collapsed to single blanks; over `limit` characters cut and "..." appended.
std::string clip_text(std::string_view text, std::size_t limit);

// The byte length of the first `count` characters; none when the text has no more than that.
std::optional<std::size_t> bytes_of_first(std::string_view text, std::size_t count);

// At most `limit` characters; a longer text keeps `limit` - 3 of them and "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

std::string_view column_view_text(proto::FactoryColumn column);
std::string tier_text(proto::FactoryTier tier);

}  // namespace korvel::factory
