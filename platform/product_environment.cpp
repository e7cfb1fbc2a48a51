/*
 * Looks a suffix up under the current prefix, then the older one, with the first name that is set
 * deciding the answer, and writes agreed pairs back into the environment.
 */
#include "platform/product_environment.h"

#include <utility>

#include "core/product_env.h"
#include "core/text/utf8.h"
#include "platform/environment_variables.h"

namespace korvel::env {

std::optional<std::string> read_prefixed(std::string_view suffix) {
  for (const std::string_view prefix : {kCurrentPrefix, kOlderPrefix}) {
    if (auto value = platform::environment_value(std::string(prefix) + std::string(suffix))) {
      return value;
    }
  }
  return std::nullopt;
}

PrefixedText read_prefixed_text(std::string_view suffix) {
  for (const std::string_view prefix : {kCurrentPrefix, kOlderPrefix}) {
    auto value = platform::environment_value(std::string(prefix) + std::string(suffix));
    if (!value) continue;
    // A value that is not UTF-8 ends the search too: the older name is not tried, so its value
    // never stands in for an unreadable current one.
    if (!is_valid_utf8(*value)) return {PrefixedText::State::unreadable, {}};
    return {PrefixedText::State::set, std::move(*value)};
  }
  return {};
}

std::optional<std::string> read_prefixed_path(std::string_view suffix) {
  PrefixedText read = read_prefixed_text(suffix);
  // Unset and unreadable both become none here; read_prefixed_text tells them apart.
  if (read.state != PrefixedText::State::set) return std::nullopt;
  return std::move(read.value);
}

}  // namespace korvel::env

namespace korvel::platform {

void carry_over_prefixed_environment() {
  for (const auto& [name, value] : env::agreed_prefixed_variables(environment_variables())) {
    (void)set_environment_variable(name, value);
  }
}

}  // namespace korvel::platform
