#include "core/files/input_reads.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::files {

namespace {

// One read, repeated when a signal interrupted it; -1 with errno set when it failed.
ssize_t read_once(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Waits for input on `fd` or for `stop` to be readable: false when `stop` is. A failure of the
// wait leaves the read to find it.
bool stopped_or_input(int stop, int fd) {
  pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 || watched[0].revents == 0;
  }
}

// Why the stream's reads ended, when it was not the end of the input.
std::optional<Error> read_failure(const std::istream& in) {
  if (const auto* file = dynamic_cast<const InputFileBuffer*>(in.rdbuf());
      file != nullptr && file->failure()) {
    return *file->failure();
  }
  if (in.bad()) return Error{"standard input could not be read"};
  return std::nullopt;
}

}  // namespace

Result<std::size_t> read_some(int fd, char* data, std::size_t size) {
  const ssize_t got = read_once(fd, data, size);
  if (got < 0) return Error{std::strerror(errno)};
  return static_cast<std::size_t>(got);
}

InputFileBuffer::InputFileBuffer(int fd, int stop)
    : fd_(fd), stop_(stop), terminal_(::isatty(fd) == 1) {}

InputFileBuffer::int_type InputFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A failed descriptor stays failed: what a later read would give is not the rest of the input.
  if (failure_) return traits_type::eof();
  if (stop_ >= 0 && !stopped_or_input(stop_, fd_)) {
    failure_ = Error{"the program is ending"};
    return traits_type::eof();
  }
  const ssize_t got = read_once(fd_, buffer_.data(), buffer_.size());
  if (got < 0) {
    // A terminal whose other side has gone (the window closed) answers every read with EIO:
    // that is the end of its input, not a fault of it.
    if (terminal_ && errno == EIO) return traits_type::eof();
    failure_ = Error{std::strerror(errno)};
    return traits_type::eof();
  }
  if (got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

Result<std::optional<std::string>> read_input_line(std::istream& in) {
  std::string line;
  bool any = false;
  for (;;) {
    const auto c = in.get();
    if (c == std::istream::traits_type::eof()) break;
    any = true;
    if (c == '\n') break;
    if (line.size() == kMaxInputLine) {
      return Error{"a line of standard input is longer than " + std::to_string(kMaxInputLine) +
                   " bytes"};
    }
    line.push_back(static_cast<char>(c));
  }
  if (auto failure = read_failure(in)) return std::move(*failure);
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(line));
}

Result<Utf8Text> read_whole_input(std::istream& in, std::size_t limit, std::string_view too_long) {
  std::string text;
  std::array<char, 8192> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return Error{std::string(too_long)};
  }
  if (auto failure = read_failure(in)) return std::move(*failure);
  auto checked = Utf8Text::checked(std::move(text));
  if (!checked) return Error{std::string(kInputNotUtf8)};
  return std::move(*checked);
}

}  // namespace korvel::files
