/*
 * Keeps the wording of the refusal apart from printing it; printing flushes the line at once and
 * returns status 1 whatever the command.
 */
#include "client/main/not_available.h"

#include <fmt/format.h>

#include <ostream>

namespace korvel::entry {

std::string not_available_text(std::string_view command) {
  return fmt::format("korvel {}: not available in this build", command);
}

Outcome not_available(const cli::CliCommand& command, AppContext& context) {
  context.io.err << not_available_text(cli::cli_command_name(command)) << '\n' << std::flush;
  return 1;
}

}  // namespace korvel::entry
