#include "app/local_node/output_summary.h"

#include <vector>

#include "core/text/utf8.h"
#include "core/text_trim.h"

namespace korvel::app {

std::string last_output_lines(std::string_view output) {
  const std::string text = utf8_lossy(output);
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
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += ' ';
    joined += lines[i];
  }
  return trim_white_space(joined);
}

}  // namespace korvel::app
