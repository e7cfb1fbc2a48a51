#include "client/main/error_report.h"

#include <fmt/format.h>

#include <string_view>

#include "client/main/outside_text.h"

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

}  // namespace

ErrorChain error_chain(const Error& error) {
  return ErrorChain{error.message, error.causes, error.kind};
}

// The message and every cause may quote a node's or a file's text: the report is where it all
// reaches the terminal, so this is where it is made safe and bounded, once for every error.
std::string error_report(const ErrorChain& chain) {
  std::string out = "Error: " + bounded_report_text(chain.message) + "\n";
  if (chain.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (chain.causes.size() == 1) {
    out += "    " + indent_continuation(bounded_report_text(chain.causes.front()), "    ") + "\n";
    return out;
  }
  for (std::size_t i = 0; i < chain.causes.size(); ++i) {
    out += fmt::format("{:>5}: {}\n", i,
                       indent_continuation(bounded_report_text(chain.causes[i]), "       "));
  }
  return out;
}

}  // namespace korvel::entry
