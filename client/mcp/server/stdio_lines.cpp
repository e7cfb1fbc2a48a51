#include "client/mcp/server/stdio_lines.h"

#include <unistd.h>

#include <cerrno>

#include "client/scope/command_ending.h"
#include "core/files/input_reads.h"
#include "core/files/os_error.h"
#include "core/result/result_try.h"

namespace korvel::mcp {

namespace {

constexpr std::size_t kReadSize = 8192;

Error io_error(std::string_view what) {
  return Error{std::string(what), files::os_error_text(errno)};
}

}  // namespace

Result<bool> LineReader::fill() {
  if (ended_) return false;
  // A signal ends a tool server as the end of its input does.
  auto input = scope::wait_for_input(fd_);
  if (!input) return with_context("reading standard input", input.error());
  if (!*input) {
    ended_ = true;
    return false;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadSize);
  auto got = files::read_some(fd_, buffer_.data() + old, kReadSize);
  if (!got) {
    buffer_.resize(old);
    return with_context("reading standard input", got.error());
  }
  buffer_.resize(old + *got);
  if (*got == 0) ended_ = true;
  return *got > 0;
}

Result<std::optional<LineReader::Line>> LineReader::next() {
  bool dropping = false;  // inside a line that passed the bound
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      Line line;
      if (dropping) {
        line.too_long = true;
      } else {
        std::string_view text(buffer_.data() + start_, newline - start_);
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (text.size() > max_line_) {
          line.too_long = true;
        } else {
          line.text = std::string(text);
        }
      }
      start_ = newline + 1;
      return std::optional<Line>(std::move(line));
    }
    if (buffer_.size() - start_ > max_line_ + 1) {
      // Past the bound: forget what was read of this line and keep reading to its end.
      dropping = true;
      buffer_.erase(0, buffer_.size());
      start_ = 0;
    } else if (start_ > 0 && (start_ >= kReadSize || start_ == buffer_.size())) {
      // Lines handed out are forgotten before the buffer grows.
      buffer_.erase(0, start_);
      start_ = 0;
    }
    scanned = buffer_.size();
    KORVEL_ASSIGN_OR_RETURN(auto more, fill());
    if (!more) {
      if (buffer_.size() == start_ && !dropping) return std::optional<Line>();
      // A last line without a line feed.
      Line line;
      if (dropping || buffer_.size() - start_ > max_line_) {
        line.too_long = true;
      } else {
        std::string_view text(buffer_.data() + start_, buffer_.size() - start_);
        if (text.ends_with('\r')) text.remove_suffix(1);
        line.text = std::string(text);
      }
      buffer_.clear();
      start_ = 0;
      return std::optional<Line>(std::move(line));
    }
  }
}

Status<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return io_error("writing standard output");
    if (put == 0) return Error{"writing standard output", "the write took no bytes"};
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return Unit{};
}

}  // namespace korvel::mcp
