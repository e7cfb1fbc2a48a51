#pragma once

// The product's environment variables are named by a suffix ("SESSION_ID") behind the prefix
// "KORVEL_"; the older product used "OLMET_" for the same variables, and both are honoured, the
// current name first. This is the one place that applies that rule.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::env {

inline constexpr std::string_view kCurrentPrefix = "KORVEL_";
inline constexpr std::string_view kOlderPrefix = "OLMET_";

// The bytes of "KORVEL_" + suffix; only when that is not set at all, those of "OLMET_" + suffix.
// None when neither is set. The value is not checked to be text.
std::optional<std::string> read_prefixed(std::string_view suffix);

}  // namespace korvel::env
