#include "core/files/output_writes.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <ostream>
#include <string_view>

#include "core/files/os_error.h"
#include "core/files/output_file.h"

namespace korvel::files {

namespace {

// As much as the C library holds back before it writes to a pipe or a file.
constexpr std::size_t kBlock = 8192;
constexpr const char* kStoppedText = "the program is ending";

// Writes all of `bytes`, waiting for room only while `stop` is not readable.
Status<Error> write_until_stopped(int fd, int stop, bool may_block, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLOUT, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error{os_error_text(errno)};
    }
    if (watched[0].revents != 0) return Error{kStoppedText};
    // A pipe that polls writable has room for PIPE_BUF bytes at least: a write of no more than
    // that never blocks past the stop.
    const std::size_t piece =
        may_block ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size();
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error{os_error_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

}  // namespace

namespace {

// Whether a write to `fd` can wait for a reader: anything but a regular file.
bool writes_may_block(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
}

}  // namespace

OutputFileBuffer::OutputFileBuffer(int fd, int stop)
    : fd_(fd), stop_(stop), terminal_(::isatty(fd) == 1), may_block_(writes_may_block(fd)) {}

OutputFileBuffer::~OutputFileBuffer() {
  write_out(held_.size());
}

OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize OutputFileBuffer::xsputn(const char* data, std::streamsize size) {
  if (failure_) return 0;
  const std::string_view bytes(data, static_cast<std::size_t>(size));
  held_.append(bytes);
  std::size_t due = 0;
  if (held_.size() >= kBlock) {
    due = held_.size();
  } else if (terminal_ && bytes.find('\n') != std::string_view::npos) {
    due = held_.rfind('\n') + 1;
  }
  if (due > 0 && !write_out(due)) return 0;
  return size;
}

int OutputFileBuffer::sync() {
  return write_out(held_.size()) ? 0 : -1;
}

bool OutputFileBuffer::write_out(std::size_t count) {
  if (failure_) return false;
  if (count == 0) return true;
  const std::string_view due = std::string_view(held_).substr(0, count);
  if (stop_ < 0) {
    if (auto written = write_all(fd_, due); !written) {
      failure_ = Error{os_error_text(written.error().value())};
    }
  } else if (auto written = write_until_stopped(fd_, stop_, may_block_, due); !written) {
    failure_ = std::move(written).error();
  }
  if (failure_) {
    held_.clear();
    if (on_failure_) on_failure_(*failure_);
    return false;
  }
  held_.erase(0, count);
  return true;
}

std::optional<Error> write_failure(std::ostream& out) {
  out.flush();
  if (const auto* file = dynamic_cast<const OutputFileBuffer*>(out.rdbuf());
      file != nullptr && file->failure()) {
    return *file->failure();
  }
  if (out.bad()) return Error{"standard output could not be written"};
  return std::nullopt;
}

}  // namespace korvel::files
