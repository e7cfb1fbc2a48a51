/*
 * Formats a failed read for display; a line of 0 leaves the message bare.
 */
#include "protocol/json/read_error.h"

#include <fmt/format.h>

namespace korvel::json {

std::string ReadError::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace korvel::json
