// Every list and map an agent tool declares, from the table the declarations generate: at its
// bound the list passes its count (whatever its reader then says of the items), and one item past
// it the call is refused in the declared words before any item is read.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "client/mcp/gen/every_list_bound.h"
#include "protocol/json/value.h"

namespace korvel::mcp {
namespace {

// {"PROPERTY": [null, ...]} or {"PROPERTY": {"0": null, ...}} with that many items: whatever a
// reader says of a null item comes after the count, which is all that is judged here.
json::Value arguments_with(const tool_framework::ToolListBound& bound, std::size_t items) {
  std::string text = "{\"" + std::string(bound.property) + "\":" + (bound.map ? "{" : "[");
  for (std::size_t at = 0; at < items; ++at) {
    if (at != 0) text += ',';
    text += bound.map ? "\"" + std::to_string(at) + "\":null" : "null";
  }
  text += bound.map ? "}}" : "]}";
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << bound.tool << ' ' << bound.property;
  return value ? std::move(*value) : json::Value();
}

TEST(ToolListBounds, EachListPassesItsBoundAndIsRefusedOnePast) {
  for (const auto& family : every_family_list_bounds()) {
    for (const tool_framework::ToolListBound& bound : family) {
      SCOPED_TRACE(std::string(bound.tool) + " " + std::string(bound.property));
      ASSERT_GT(bound.max_items, 0u);
      const auto at_bound = bound.refusal(arguments_with(bound, bound.max_items));
      EXPECT_NE(at_bound.value_or(""), bound.too_many);
      const auto past = bound.refusal(arguments_with(bound, bound.max_items + 1));
      EXPECT_EQ(past.value_or("(passed)"), bound.too_many);
    }
  }
}

}  // namespace
}  // namespace korvel::mcp
