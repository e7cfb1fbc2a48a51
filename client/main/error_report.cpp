#include "client/main/error_report.h"

#include <fmt/format.h>

#include <string_view>

#include "core/terminal_text.h"

namespace korvel::entry {

namespace {

// `text` with every line after the first put behind `indent`.
std::string indent_continuation(std::string_view text, std::string_view indent) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// How long a message or a cause of the report may be shown with its lines as they are. Every
// text of the program's own is shorter; a longer one holds text from outside that reached the
// error whole, and is shown on one line cut to its first kilobyte, like every node text.
constexpr std::size_t kReportTextBytes = 4 * kOneLineBytes;

// The text made safe for the terminal, and bounded.
std::string report_text(std::string_view text) {
  std::string safe = terminal_safe_text(text);
  if (safe.size() <= kReportTextBytes) return safe;
  return one_line_text(text);
}

}  // namespace

ErrorChain error_chain(const Error& error) {
  return ErrorChain{error.message, error.causes};
}

// The message and every cause may quote a node's or a file's text: the report is where it all
// reaches the terminal, so this is where it is made safe and bounded, once for every error.
std::string error_report(const ErrorChain& chain) {
  std::string out = "Error: " + report_text(chain.message) + "\n";
  if (chain.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (chain.causes.size() == 1) {
    out += "    " + indent_continuation(report_text(chain.causes.front()), "    ") + "\n";
    return out;
  }
  for (std::size_t i = 0; i < chain.causes.size(); ++i) {
    out +=
        fmt::format("{:>5}: {}\n", i, indent_continuation(report_text(chain.causes[i]), "       "));
  }
  return out;
}

}  // namespace korvel::entry
