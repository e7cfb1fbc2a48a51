#pragma once

// Lines in from a byte stream and whole writes out, for the tool servers' standard input and
// output. Reads take what the stream has (a pipe answers as soon as a line is there), so an agent
// that writes one request and waits gets its answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::mcp {

// The longest line a client may send; longer lines are dropped whole.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes)
      : fd_(fd), max_line_(max_line) {}

  struct Line {
    std::string text;       // without its line feed and a carriage return before it
    bool too_long = false;  // the line passed the bound; `text` is empty
  };
  // The next line, none at the end of input (a last line without a line feed is still a line),
  // or the read error.
  Result<std::optional<Line>> next();

 private:
  // Reads more into the buffer; false at the end of input.
  Result<bool> fill();

  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of `buffer_` not yet handed out
  bool ended_ = false;
};

// Writes all of `bytes`, repeating short writes; a write that takes nothing is an error.
Status<> write_all(int fd, std::string_view bytes);

}  // namespace korvel::mcp
