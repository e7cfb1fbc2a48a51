#pragma once

#include <string>
#include <string_view>

namespace korvel::json {

// Why parse_uuid (uuid.h) refuses `text`, without the lead "UUID parsing failed: " its error
// puts first ("invalid character: found `n` at 0"), so that a caller can put its own label
// there; empty for a UUID.
std::string uuid_fault(std::string_view text);

}  // namespace korvel::json
