#include "client/commands/stream_text.h"

#include <istream>
#include <ostream>

#include "core/files/input_reads.h"
#include "core/result/result_try.h"
#include "core/terminal_text.h"
#include "core/text/utf8.h"

namespace korvel::commands {

Result<std::string> read_utf8_input(std::istream& in, std::size_t limit) {
  KORVEL_ASSIGN_OR_RETURN(
      auto text, files::read_whole_input(
                     in, limit, "the input is larger than " + std::to_string(limit) + " bytes"));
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
