#pragma once

// The roads of golden cases that need the type itself, by the name the case files give it.

#include <span>
#include <string_view>
#include <utility>

#include "tests/protocol/case_roads.h"

namespace korvel::testing {

using NamedRoad = std::pair<std::string_view, TextRoad>;

// The road named `type`, or null.
TextRoad find_road(std::span<const NamedRoad> roads, std::string_view type);

}  // namespace korvel::testing
