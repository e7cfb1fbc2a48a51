/*
 * Looks up members of a call's arguments and parses the generated listing, treating unusable
 * arguments as absent but an unusable listing as fatal.
 */
#include "client/tool_framework/tool_table.h"

#include <cstdio>
#include <cstdlib>

namespace korvel::tool_framework {

const json::Value* tool_argument(const json::Value& arguments, std::string_view name) {
  if (arguments.kind() != json::Kind::Object) return nullptr;
  return arguments.as_object().find(name);
}

json::Value parse_listing(std::string_view text) {
  auto listing = json::parse_value(text);
  if (!listing) {
    // The message states the expectation that failed, not a success.
    std::fputs("the generated tool listing is valid JSON\n", stderr);
    std::abort();
  }
  return std::move(*listing);
}

}  // namespace korvel::tool_framework
