#include "client/mcp/server/stdio_lines.h"

#include "core/files/os_error.h"
#include "core/files/output_file.h"
#include "core/files/output_writes.h"

namespace korvel::mcp {

char* LineReader::room(std::size_t size) {
  reading_at_ = partial_.size();
  partial_.resize(reading_at_ + size);
  return partial_.data() + reading_at_;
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
  if (dropping_ || partial_.size() > max_line_ + 1) {
    // Past the bound (a carriage return may end it): forget what was read of this line and keep
    // reading to its end.
    if (!dropping_) dropped_head_ = partial_.substr(0, kLineHeadBytes);
    dropping_ = true;
    partial_.clear();
    reading_at_ = 0;
  }
}

void LineReader::cut(std::size_t end) {
  Line line;
  if (dropping_) {
    line.too_long = true;
    line.head = std::move(dropped_head_);
    dropping_ = false;
  } else {
    std::string_view text(partial_.data() + start_, end - start_);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.size() > max_line_) {
      line.too_long = true;
      line.head = std::string(text.substr(0, kLineHeadBytes));
    } else {
      line.text = std::string(text);
    }
  }
  start_ = end + 1;
  held_bytes_ += line.text.size();
  lines_.push_back(std::move(line));
}

void LineReader::end_of_input() {
  if (ended_) return;
  ended_ = true;
  if (partial_.empty() && !dropping_) return;
  // A last line without a line feed.
  Line line;
  std::string_view text(partial_);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (dropping_) {
    line.too_long = true;
    line.head = std::move(dropped_head_);
  } else if (text.size() > max_line_) {
    line.too_long = true;
    line.head = std::string(text.substr(0, kLineHeadBytes));
  } else {
    line.text = std::string(text);
  }
  partial_.clear();
  dropping_ = false;
  held_bytes_ += line.text.size();
  lines_.push_back(std::move(line));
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
