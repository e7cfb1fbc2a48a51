#pragma once

// The product's environment variables are named by a suffix ("SESSION_ID") behind the prefix
// "KORVEL_"; the older product used "OLMET_" for the same variables, and both are honoured, the
// current name first. This is the one place that states that rule; the reads of this process's
// variables by it are platform/product_environment.h's.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::env {

inline constexpr std::string_view kCurrentPrefix = "KORVEL_";
inline constexpr std::string_view kOlderPrefix = "OLMET_";

}  // namespace korvel::env

namespace korvel::env {

// What makes every "KORVEL_x" and "OLMET_x" pair of `environment` (its variables as names and
// values) agree: each variable of either name with the value it is to have, by name. The current
// name's value wins, also when it is empty; a variable whose name or value is not UTF-8 takes no
// part. The process's environment is set so by platform/product_environment.h.
std::vector<std::pair<std::string, std::string>> agreed_prefixed_variables(
    const std::vector<std::pair<std::string, std::string>>& environment);

// The three outcomes of reading a product variable whose value must be text.
struct PrefixedText {
  enum class State { set, unset, unreadable };
  State state = State::unset;
  std::string value;
};
// The process's own variables are read through platform/product_environment.h, which asks the
// system's environment for them.

}  // namespace korvel::env
