#pragma once

#include <cstdint>
#include <string>

#include "core/result/result.h"

namespace korvel::json {

// A failed read. Errors met while the JSON text itself is read carry the line and column
// (both from 1) at which reading stopped; errors of typed readers carry no position.
struct ReadError {
  std::string message;
  std::uint64_t line = 0;  // 0 when the position is not known
  std::uint64_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, with " at line L column C" when the position is known.
  std::string to_string() const;
};

template <class T>
using ReadResult = Result<T, ReadError>;

inline ReadError read_error(Error e) {
  return ReadError{std::move(e.message)};
}

}  // namespace korvel::json
