/*
 * Both functions try the wide bound of kOwnLineBytes first and, when the result is still longer,
 * start again from the original text with one_line_text's default bound.
 */
#include "client/main/outside_text.h"

namespace korvel::entry {

std::string bounded_report_text(std::string_view text) {
  std::string safe = terminal_safe_text(text);
  if (safe.size() <= kOwnLineBytes) return safe;
  return one_line_text(text);
}

std::string bounded_log_text(std::string_view text) {
  std::string line = one_line_text(text, kOwnLineBytes);
  if (line.size() <= kOwnLineBytes) return line;
  return one_line_text(text);
}

}  // namespace korvel::entry
