#include "client/commands/stream_text.h"

#include <istream>
#include <ostream>

#include "core/terminal_text.h"
#include "core/text/utf8.h"

namespace korvel::commands {

Result<std::string> read_utf8_input(std::istream& in, std::size_t limit) {
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) {
      return Error{"the input is larger than " + std::to_string(limit) + " bytes"};
    }
  }
  if (in.bad()) return Error{"the input could not be read"};
  if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

void write_node_content(std::ostream& out, bool out_is_terminal, std::string_view content) {
  if (out_is_terminal) {
    out << terminal_safe_text(content);
  } else {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

}  // namespace korvel::commands
