#pragma once

// A failure of a tunnel byte stream or of the frames on it, with the kind its reader acts on.

#include <string>

namespace korvel::tunnel {

struct IoError {
  enum class Kind {
    unexpected_eof,
    invalid_data,
    invalid_input,
    write_zero,
    broken_pipe,
    other,
  };
  Kind kind = Kind::other;
  std::string message;
};

}  // namespace korvel::tunnel
