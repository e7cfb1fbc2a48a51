#include "core/files/output_writes.h"

#include <ostream>
#include <string_view>

namespace korvel::files {

namespace {

// As much as the C library holds back before it writes to a pipe or a file.
constexpr std::size_t kBlock = 8192;

}  // namespace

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
  // A block of its own with nothing before it goes out as it is, without a copy.
  if (held_.empty() && bytes.size() >= kBlock) {
    if (auto written = write_through(bytes); !written) {
      failure_ = std::move(written).error();
      if (on_failure_) on_failure_(*failure_);
      return 0;
    }
    return size;
  }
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
  if (auto written = write_through(due); !written) failure_ = std::move(written).error();
  if (failure_) {
    held_.clear();
    if (on_failure_) on_failure_(*failure_);
    return false;
  }
  held_.erase(0, count);
  return true;
}

ErrorKind write_error_kind(const SystemError& error) {
  if (error == SystemCondition::closed_output) return SystemCondition::closed_output;
  return {};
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
