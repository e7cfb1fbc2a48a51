/*
 * Scans a diagnostic text for inf or NaN outside quotes, so that round-trip checks can excuse a
 * value JSON cannot carry.
 */
#include <string_view>

#include "devtools/types/trips.h"

namespace korvel::types {

bool shows_non_finite_number(std::string_view diagnostic) {
  // Numbers stand outside quotes; inside them a backslash escapes the next character.
  bool quoted = false;
  for (std::size_t i = 0; i < diagnostic.size(); ++i) {
    const char c = diagnostic[i];
    if (quoted) {
      if (c == '\\') {
        // Skipping the escaped character keeps \" from ending the quoted part early.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    for (std::string_view word : {std::string_view("inf"), std::string_view("NaN")}) {
      if (!diagnostic.substr(i).starts_with(word)) continue;
      const std::size_t end = i + word.size();
      // The word must stand alone: (inf) and -inf count, but info fails at its end and a name such
      // as xinf at its start.
      const bool starts =
          i == 0 || std::string_view(" ([-").find(diagnostic[i - 1]) != std::string_view::npos;
      const bool ends = end == diagnostic.size() ||
                        std::string_view(",)]} ").find(diagnostic[end]) != std::string_view::npos;
      if (starts && ends) return true;
    }
  }
  return false;
}

}  // namespace korvel::types
