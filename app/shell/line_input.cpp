/*
 * Cuts a byte stream into lines with one fixed buffer. next() takes bytes between begin_ and end_
 * and calls fill() only when they meet, so a read never overwrites bytes not yet taken. stop() is
 * the one call here meant for another thread; it works through the atomic flag and the wake event,
 * while the other fields belong to the reading thread.
 */
#include "app/shell/line_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/files/os_error.h"
#include "platform/stream_waits.h"

namespace korvel::app {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

Result<std::unique_ptr<LineInput>> LineInput::open(files::NativeHandle input) {
  auto wake = platform::WakeEvent::open();
  if (!wake) {
    return Error{"cannot read the input lines",
                 "cannot make a wake event: " + files::os_error_text(wake.error())};
  }
  return std::unique_ptr<LineInput>(new LineInput(input, std::move(*wake)));
}

LineInput::LineInput(files::NativeHandle input, platform::WakeEvent wake)
    : input_(input), wake_(std::move(wake)), buffer_(kReadSize) {}

void LineInput::stop() {
  // The flag goes up before the wake: pause() reads it after its wait, and in the other order
  // could report that it was not stopped.
  stopped_ = true;
  wake_.set();
}

LineInput::Fill LineInput::fill() {
  for (;;) {
    if (stopped_) return Fill::stopped;
    // The wait's own owner ends it: stop() sets the wake event.
    const platform::Moved read = platform::read_waiting(input_, buffer_, wake_, std::nullopt);
    switch (read.kind) {
      case platform::Moved::Kind::moved:
        begin_ = 0;
        end_ = read.size;
        return Fill::data;
      case platform::Moved::Kind::woken:
        return Fill::stopped;
      case platform::Moved::Kind::timed_out:
        continue;
      case platform::Moved::Kind::end:
      // A failed read is reported as the end of input, so callers need no third case.
      case platform::Moved::Kind::failed:
        return Fill::end;
    }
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
          // The input "a\nb" gives "a", then "b" here, then end from at_end_ on the next call.
          // With nothing after the last line feed, the end is reported at once.
          return line.empty() ? Read::end : Read::line;
      }
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* feed = std::memchr(start, '\n', available);
    const std::size_t taken =
        feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : available;
    bool kept = false;
    // A line of exactly `longest` bytes is kept. A carriage return before the line feed counts and
    // stays in the line.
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
        // With `longest` at 100000, a first piece of 65536 bytes is kept; a second of 50000 does
        // not fit, so the line is cut to 4096 and skipped_ goes from 65536 to 115536.
        skipped_ = line.size();
        line.resize(std::min(line.size(), kKeptHead));
      }
      if (line.size() < kKeptHead) line.append(start, std::min(taken, kKeptHead - line.size()));
      skipped_ += taken;
    }
    // Steps over the line feed as well; what follows it stays in the buffer for the next call.
    begin_ += feed ? taken + 1 : taken;
    if (feed) return too_long ? dropped() : Read::line;
  }
}

}  // namespace korvel::app
