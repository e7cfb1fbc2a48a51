/*
 * Measures and cuts text in decoded UTF-8 characters, so a cut falls between characters, and names
 * columns and tiers for display. truncate_with_ellipsis builds on bytes_of_first, while clip_text
 * makes its own pass because it collapses white space as it counts.
 */
#include "client/factory/card_text.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace korvel::factory {

std::optional<std::size_t> bytes_of_first(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < count) {
    next_utf8_or_replacement(text, pos);
    ++n;
  }
  // Reaching the end means the text fits: "abc" gives none for 3 and 2 for 2.
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (!bytes_of_first(text, limit)) return std::string(text);
  // The subtraction is unsigned, so limit must be at least 3. With 60, a text of 61 characters
  // keeps 57.
  const std::size_t keep = *bytes_of_first(text, limit - 3);
  return std::string(text.substr(0, keep)) + "...";
}

std::string clip_text(std::string_view text, std::size_t limit) {
  std::string joined;
  bool blank = false;
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;  // byte length of the first `limit` characters
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8_or_replacement(text, pos);
    if (unicode::is_white_space(c)) {
      // A blank is only remembered here and written before the next visible character, which drops
      // leading and trailing white space.
      blank = !joined.empty();
      continue;
    }
    if (blank) {
      if (chars == limit && cut == std::string::npos) cut = joined.size();
      joined += ' ';
      ++chars;
      blank = false;
    }
    if (chars == limit && cut == std::string::npos) cut = joined.size();
    joined.append(text.substr(start, pos - start));
    ++chars;
  }
  if (chars <= limit) return joined;
  // "a b c" with limit 2 is cut to "a ", then loses the blank and becomes "a...".
  std::string out = joined.substr(0, cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "...";
}

std::string_view column_view_text(proto::FactoryColumn column) {
  switch (column) {
    case proto::FactoryColumn::Backlog:
      return "Backlog";
    case proto::FactoryColumn::Ready:
      return "Ready";
    case proto::FactoryColumn::InProgress:
      return "In progress";
    case proto::FactoryColumn::Review:
      return "Review";
    case proto::FactoryColumn::Done:
      return "Done";
    case proto::FactoryColumn::Blocked:
      return "Blocked";
  }
  return "Backlog";
}

std::string tier_text(proto::FactoryTier tier) {
  return fmt::format("T{}", static_cast<int>(tier));
}

}  // namespace korvel::factory
