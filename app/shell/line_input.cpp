#include "app/shell/line_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace korvel::app {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

Result<std::unique_ptr<LineInput>> LineInput::open(int fd) {
  auto wake = WakePipe::open();
  if (!wake) return Error{"cannot read the input lines", wake.error().full_text()};
  return std::unique_ptr<LineInput>(new LineInput(fd, std::move(*wake)));
}

LineInput::LineInput(int fd, WakePipe wake) : fd_(fd), wake_(std::move(wake)), buffer_(kReadSize) {}

void LineInput::stop() {
  stopped_ = true;
  wake_.wake();
}

LineInput::Fill LineInput::fill() {
  for (;;) {
    if (stopped_) return Fill::stopped;
    pollfd ends[2] = {{fd_, POLLIN, 0}, {wake_.read_end(), POLLIN, 0}};
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fill::end;
    }
    if (ends[1].revents != 0) return Fill::stopped;
    if (ends[0].revents == 0) continue;
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Fill::end;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    return Fill::data;
  }
}

LineInput::Read LineInput::next(std::string& line, std::size_t longest) {
  line.clear();
  // Lines read already and not yet taken are dropped too.
  if (stopped_) return Read::stopped;
  bool too_long = false;
  bool no_memory = false;
  const auto dropped = [&] { return no_memory ? Read::no_memory : Read::too_long; };
  for (;;) {
    if (begin_ == end_) {
      if (at_end_) return Read::end;
      switch (fill()) {
        case Fill::data:
          break;
        case Fill::stopped:
          return Read::stopped;
        case Fill::end:
          at_end_ = true;
          if (too_long) return dropped();
          return line.empty() ? Read::end : Read::line;
      }
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* feed = std::memchr(start, '\n', available);
    const std::size_t taken =
        feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : available;
    bool kept = false;
    if (!too_long && line.size() + taken <= longest) {
      try {
        line.append(start, taken);
        kept = true;
      } catch (const std::bad_alloc&) {
        // No memory for the whole line: it is dropped as a line too long is, its head kept.
        no_memory = true;
      }
    }
    if (!kept) {
      if (!too_long) {
        too_long = true;
        skipped_ = line.size();
        line.resize(std::min(line.size(), kKeptHead));
      }
      if (line.size() < kKeptHead) line.append(start, std::min(taken, kKeptHead - line.size()));
      skipped_ += taken;
    }
    begin_ += feed ? taken + 1 : taken;
    if (feed) return too_long ? dropped() : Read::line;
  }
}

}  // namespace korvel::app
