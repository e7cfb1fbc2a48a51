/*
 * Boils a child's output down to one line for an error message. Both public functions split the
 * text into non-blank lines and join a tail of them, differing in where the tail starts and how it
 * is cleaned. The lines are views, so the text they were cut from must outlive them.
 */
#include "app/local_node/output_summary.h"

#include <vector>

#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"

namespace korvel::app {

namespace {

// The output's non-blank lines, a carriage return before each line feed dropped.
std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!trim_white_space(line).empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// The lines from `first` on, joined by blanks, each trimmed first when `trim_each` says so.
std::string joined_from(const std::vector<std::string_view>& lines, std::size_t first,
                        bool trim_each) {
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += ' ';
    joined += trim_each ? trim_white_space(lines[i]) : std::string(lines[i]);
  }
  return trim_white_space(joined);
}

// Five lines give 2, two lines give 0; the test keeps the unsigned subtraction from wrapping.
std::size_t last_three(const std::vector<std::string_view>& lines) {
  return lines.size() > 3 ? lines.size() - 3 : 0;
}

}  // namespace

std::string last_output_lines(std::string_view output) {
  // Kept in a named string because `lines` points into it.
  const std::string text = utf8_lossy(output);
  const auto lines = non_blank_lines(text);
  return joined_from(lines, last_three(lines), false);
}

std::string failure_words(std::string_view err) {
  const auto lines = non_blank_lines(err);
  if (lines.empty()) return "no error output";
  std::size_t first = last_three(lines);
  // Searched from the end, so the last error line wins: with six lines and "error: " at indexes 1
  // and 4, the text starts at 4.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string line = trim_white_space(lines[i]);
    if (line.starts_with("Error: ") || line.starts_with("error: ")) {
      first = i;
      break;
    }
  }
  return one_line_text(joined_from(lines, first, true)).text();
}

}  // namespace korvel::app
