#pragma once

#include <cstdint>
#include <string>

#include "core/result/result.h"

namespace korvel::json {

// What a read that failed met, for a caller that acts on it.
enum class ReadFailure {
  too_deep,  // a value nested past the reader's depth limit
};

// A failed read. Errors met while the JSON text itself is read carry the line and column
// (both from 1) at which reading stopped; errors of typed readers carry no position.
struct ReadError {
  std::string message;
  std::uint64_t line = 0;  // 0 when the position is not known
  std::uint64_t column = 0;
  ErrorKind kind{};  // ReadFailure where a caller acts on it

  bool has_position() const { return line != 0; }
  // The message, with " at line L column C" when the position is known.
  std::string to_string() const;
};

template <class T>
using ReadResult = Result<T, ReadError>;

inline ReadError read_error(Error e) {
  return ReadError{std::move(e.message), 0, 0, e.kind};
}

}  // namespace korvel::json
