/*
 * Turns reads of a handle into lines or whole texts, keeping a failed read apart from the end of
 * input. A stream buffer can answer only eof for both, so underflow stores the error, and the line
 * and whole-text readers ask read_failure for it before they return what they gathered.
 */
#include "core/files/input_reads.h"

namespace korvel::files {

namespace {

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

Result<std::size_t> read_some(NativeHandle input, char* data, std::size_t size) {
  // Read as no terminal, so on Linux EIO stays an error here.
  return detail::read_input_once(input, data, size, false);
}

InputFileBuffer::InputFileBuffer(NativeHandle input, StopToken stop)
    : input_(input), stop_(stop), terminal_(detail::is_terminal_input(input)) {}

InputFileBuffer::int_type InputFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A failed handle stays failed: what a later read would give is not the rest of the input.
  if (failure_) return traits_type::eof();
  // Waits before reading, since the read itself does not watch the stop.
  if (!wait_for_input(input_, stop_)) {
    failure_ = Error{kStoppedText};
    return traits_type::eof();
  }
  auto got = detail::read_input_once(input_, buffer_.data(), buffer_.size(), terminal_);
  if (!got) {
    failure_ = std::move(got).error();
    return traits_type::eof();
  }
  if (*got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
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
    // Checked before the byte is added: a line of exactly 1048576 bytes passes, one more byte
    // fails.
    if (line.size() == kMaxInputLine) {
      return Error{"a line of standard input is longer than " + std::to_string(kMaxInputLine) +
                   " bytes"};
    }
    line.push_back(static_cast<char>(c));
  }
  // Asked even when bytes came, so a line cut off by a failure is not returned as the last one.
  if (auto failure = read_failure(in)) return std::move(*failure);
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(line));
}

Result<Utf8Text> read_whole_input(std::istream& in, std::size_t limit, std::string_view too_long) {
  std::string text;
  std::array<char, 8192> buffer;
  // A short last read fails the stream but still counts: 10000 bytes come as 8192, then 1808 by
  // gcount.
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
