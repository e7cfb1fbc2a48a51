#include "client/commands/stream_text.h"

#include <istream>
#include <ostream>

#include "core/files/input_reads.h"
#include "core/text/terminal_text.h"

namespace korvel::commands {

Result<Utf8Text> read_utf8_input(std::istream& in, std::size_t limit) {
  return files::read_whole_input(in, limit,
                                 "the input is larger than " + std::to_string(limit) + " bytes");
}

void write_node_content(std::ostream& out, bool out_is_terminal, std::string_view content) {
  if (out_is_terminal) {
    out << terminal_safe_text(content);
  } else {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

}  // namespace korvel::commands
