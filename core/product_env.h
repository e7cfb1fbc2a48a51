#pragma once

// The product's environment variables are named by a suffix ("SESSION_ID") behind the prefix
// "KORVEL_"; the older product used "OLMET_" for the same variables, and both are honoured, the
// current name first. This is the one place that applies that rule.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::env {

inline constexpr std::string_view kCurrentPrefix = "KORVEL_";
inline constexpr std::string_view kOlderPrefix = "OLMET_";

// The bytes of "KORVEL_" + suffix; only when that is not set at all, those of "OLMET_" + suffix.
// None when neither is set. The value is not checked to be text.
std::optional<std::string> read_prefixed(std::string_view suffix);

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
// As read_prefixed, with a value that is not UTF-8 told apart.
PrefixedText read_prefixed_text(std::string_view suffix);
// The text when set and readable; none otherwise (what file-path settings need).
std::optional<std::string> read_prefixed_path(std::string_view suffix);

}  // namespace korvel::env
