#pragma once

// The roads of golden cases that need the type itself, by the name the case files give it.

#include <span>
#include <string_view>
#include <utility>

#include "protocol/codec/entry.h"
#include "tests/protocol/case_roads.h"

namespace korvel::testing {

using NamedRoad = std::pair<std::string_view, TextRoad>;

// The road named `type`, or null.
TextRoad find_road(std::span<const NamedRoad> roads, std::string_view type);

// Reads `text` as a `T` on the road of node messages and shows what was read, or gives
// "error: <text>".
template <class T, class Show>
std::string read_and_show(std::string_view text, Show show) {
  auto read = codec::read_json_text<T>(text);
  if (!read) return "error: " + read.error().message;
  return show(*read);
}

}  // namespace korvel::testing
