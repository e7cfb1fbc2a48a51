/*
 * Builds the names of a run's temporaries and reads the run back out of them, checking from both
 * ends inward before run_of_text judges what is left.
 */
#include "core/files/run_temporary.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvel::files {

namespace {

constexpr std::size_t kHexDigits = 32;

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string run_temporary_name(std::string_view prefix, std::string_view random_hex,
                               std::string_view suffix) {
  return fmt::format("{}{}.{}{}", prefix, run_text(this_run()), random_hex, suffix);
}

std::optional<RunIdentity> run_of_temporary(std::string_view name, std::string_view prefix,
                                            std::string_view suffix) {
  // The length comes first so that prefix and suffix cannot overlap: "a.a" does not pass for "a."
  // with ".a".
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  // At least one character of the run, the dot and the digits: "4242-918273." with 32 digits is 44
  // long, its dot at 11.
  if (name.size() < kHexDigits + 2 || name[name.size() - kHexDigits - 1] != '.') {
    return std::nullopt;
  }
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), is_lower_hex)) return std::nullopt;
  return run_of_text(name.substr(0, name.size() - kHexDigits - 1));
}

}  // namespace korvel::files
