#include "client/mcp/server/stdio_lines.h"

#include "core/files/os_error.h"
#include "core/files/output_file.h"
#include "core/files/output_writes.h"

#include <algorithm>
#include <new>

namespace korvel::mcp {

namespace {

// The first bytes of a dropped line; none when even they find no memory.
std::string head_of(std::string_view text) {
  try {
    return std::string(text.substr(0, kLineHeadBytes));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

char* LineReader::room(std::size_t size) {
  reading_at_ = partial_.size();
  try {
    partial_.resize(reading_at_ + size);
  } catch (const std::bad_alloc&) {
    // No memory for more of this line: it is dropped, and the read goes into what that frees.
    drop_partial(true);
    partial_.resize(size);
  }
  return partial_.data() + reading_at_;
}

void LineReader::drop_partial(bool for_memory) {
  if (!dropping_) {
    dropped_head_ = head_of(partial_);
    dropping_ = true;
    dropping_for_memory_ = for_memory;
    // What the line held is given back, not kept as room for the next.
    std::string().swap(partial_);
  }
  partial_.clear();
  reading_at_ = 0;
}

void LineReader::took(std::size_t count) {
  partial_.resize(reading_at_ + count);
  for (std::size_t newline; (newline = partial_.find('\n', reading_at_)) != std::string::npos;) {
    cut(newline);
    reading_at_ = start_;
  }
  // Lines cut are forgotten before the next read.
  partial_.erase(0, start_);
  start_ = 0;
  reading_at_ = partial_.size();
  // Past the bound (a carriage return may end it): forget what was read of this line and keep
  // reading to its end.
  if (dropping_ || partial_.size() > max_line_ + 1) drop_partial(false);
}

LineReader::Line LineReader::whole_line(std::string_view text) {
  Line line;
  if (text.size() > max_line_) {
    line.too_long = true;
    line.head = head_of(text);
    return line;
  }
  try {
    line.text = std::string(text);
  } catch (const std::bad_alloc&) {
    line.too_long = line.no_memory = true;
    line.head = head_of(text);
  }
  return line;
}

void LineReader::cut(std::size_t end) {
  Line line;
  std::size_t next = end + 1;
  if (dropping_) {
    line.too_long = true;
    line.no_memory = dropping_for_memory_;
    line.head = std::move(dropped_head_);
    dropping_ = dropping_for_memory_ = false;
  } else {
    std::string_view text(partial_.data() + start_, end - start_);
    if (text.ends_with('\r')) text.remove_suffix(1);
    // Past `end` (which is the input's end for a last line without a line feed).
    const std::size_t after = std::min(next, partial_.size());
    if (start_ == 0 && text.size() <= max_line_ && partial_.size() - after < text.size()) {
      // A line longer than what follows it keeps the bytes read, and what follows is copied
      // out: a long line is never held twice.
      try {
        std::string rest = partial_.substr(after);
        const std::size_t size = text.size();
        line.text = std::move(partial_);
        line.text.resize(size);
        partial_ = std::move(rest);
        next = 0;
      } catch (const std::bad_alloc&) {
        line = whole_line(text);
      }
    } else {
      line = whole_line(text);
    }
  }
  start_ = next;
  held_bytes_ += line.text.size();
  lines_.push_back(std::move(line));
}

void LineReader::end_of_input() {
  if (ended_) return;
  ended_ = true;
  if (partial_.empty() && !dropping_) return;
  // A last line without a line feed.
  cut(partial_.size());
  std::string().swap(partial_);
  start_ = reading_at_ = 0;
}

std::optional<LineReader::Line> LineReader::take() {
  if (lines_.empty()) return std::nullopt;
  Line line = std::move(lines_.front());
  lines_.pop_front();
  held_bytes_ -= line.text.size();
  return line;
}

Status<> write_all(files::NativeHandle output, std::string_view bytes, files::StopToken stop) {
  if (auto written = files::write_all(output, bytes, stop); !written) {
    if (written.error() == std::errc::operation_canceled) {
      return Error{"writing standard output", "the program is ending"};
    }
    Error failed{"writing standard output", files::write_error_text(written.error())};
    failed.kind = files::write_error_kind(written.error());
    return failed;
  }
  return Unit{};
}

}  // namespace korvel::mcp
