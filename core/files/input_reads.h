#pragma once

// Reading standard input so that a failed read is an error with the system's reason and never
// passes for the end of input, as the standard streams take it: a question answered from a
// directory or a broken terminal ends the command instead of taking a default.

#include <array>
#include <cstddef>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/files/handle.h"
#include "core/files/stream_buffer_swap.h"
#include "core/result/result.h"
#include "core/text/utf8.h"

namespace korvel::files {

// One read of the handle into `data`, at most `size` bytes; 0 at the end of input. A read a
// signal interrupted is repeated; a failed one is the system's text of it ("Is a directory").
Result<std::size_t> read_some(NativeHandle input, char* data, std::size_t size);

// Waits until `input` has bytes to give (or its end, or a failure that the read then names) or
// `stop` is ready: false when the stop came first, true at once for a stop that cannot stop. Linux
// waits for both at once. Windows waits on a console's input events with the stop (a console in
// line mode then reads its whole line, so the stop is seen between lines); a pipe has no readiness
// to wait on there, so it is looked at every 25 ms while the stop is waited for; a file is
// ready at once (only a stop already set is seen). A pipe whose writer has gone is its end on
// both.
bool wait_for_input(NativeHandle input, StopToken stop);

// The handle as the buffer of an input stream, keeping the failure that ended its reads. With a
// `stop` that can stop, a read waiting for input gives up once `stop` is ready (its program is
// ending: kStoppedText), as wait_for_input waits, and that is the buffer's failure too.
class InputFileBuffer final : public std::streambuf {
 public:
  explicit InputFileBuffer(NativeHandle input, StopToken stop = {});
  InputFileBuffer(const InputFileBuffer&) = delete;
  InputFileBuffer& operator=(const InputFileBuffer&) = delete;

  const std::optional<Error>& failure() const { return failure_; }

 protected:
  int_type underflow() override;

 private:
  NativeHandle input_;
  StopToken stop_;
  bool terminal_;
  std::array<char, 4096> buffer_{};
  std::optional<Error> failure_;
};

// The longest line `read_input_line` takes.
inline constexpr std::size_t kMaxInputLine = std::size_t{1} << 20;

// The next line of the stream without its line feed, none at the end of input (a last line
// without a line feed is still a line). A failed read is an error: the system's reason when the
// stream reads through an InputFileBuffer.
Result<std::optional<std::string>> read_input_line(std::istream& in);

// Why read_whole_input refused input that is not UTF-8.
inline constexpr std::string_view kInputNotUtf8 = "stream did not contain valid UTF-8";

// The rest of the stream, read to its end, as a text. A failed read is an error as above, also
// after some of the text came, and so is more than `limit` bytes, with the text `too_long`, and
// input that is not UTF-8 (kInputNotUtf8): the caller never sees a part of the input as if it
// were the whole, nor bytes as if they were a text.
Result<Utf8Text> read_whole_input(std::istream& in, std::size_t limit, std::string_view too_long);

namespace detail {

// Each system's body of the reads above.
// Whether `input` is a terminal (a console on Windows).
bool is_terminal_input(NativeHandle input);
// One read of at most `size` bytes, repeated when a signal interrupted it; 0 at the end of input,
// and for a `terminal` when its other side has gone (the window closed: Linux answers EIO, Windows
// ERROR_OPERATION_ABORTED). A failure is the system's words of it: strerror's on Linux ("Is a
// directory"), os_error_text's on Windows.
Result<std::size_t> read_input_once(NativeHandle input, char* data, std::size_t size,
                                    bool terminal);

}  // namespace detail

}  // namespace korvel::files
