#pragma once

// Writing standard output so that a failed write is an error with the system's reason: the
// standard streams only mark themselves bad, and a command whose output went nowhere (a reader
// that went away, a full disk) would end as if it had been read.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/files/console_units.h"
#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::files {

// The handle as the buffer of an output stream, written as the C library writes standard output
// (line by line to a terminal, in blocks elsewhere), keeping the failure that ended its writes.
// Nothing is written after a failure. With a `stop` that can stop, a write waiting for room gives
// up once `stop` is ready (its program is ending: kStoppedText), and that is the buffer's failure
// too.
class OutputFileBuffer final : public std::streambuf {
 public:
  explicit OutputFileBuffer(NativeHandle output, StopToken stop = {});
  ~OutputFileBuffer() override;
  OutputFileBuffer(const OutputFileBuffer&) = delete;
  OutputFileBuffer& operator=(const OutputFileBuffer&) = delete;

  const std::optional<Error>& failure() const { return failure_; }
  // Called once, with the failure, when the writes fail.
  void on_failure(std::function<void(const Error&)> told) { on_failure_ = std::move(told); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Writes the first `count` bytes held; false once a write failed.
  bool write_out(std::size_t count);
  // Every byte of `bytes` written to the handle, waiting for room only until the stop.
  Status<> write_through(std::string_view bytes);

  NativeHandle output_;
  // The same output opened anew so that its writes never wait (none where the system gives no
  // such handle): a write then takes all the room there is at once, and only a full output is
  // waited on, until the stop. The program's own handle, which others share, is left as it is.
  UniqueFd unwaiting_;
  StopToken stop_;
  bool terminal_;
  bool may_block_;
  std::string held_;
  // A body that writes a console in UTF-16 (Windows: WriteConsoleW, whatever the console's code
  // page; bytes to a pipe or a file) carries a character cut between two writes here.
  ConsoleUnits console_;
  std::optional<Error> failure_;
  std::function<void(const Error&)> on_failure_;
};

// The kind of a failed write's error: SystemCondition::closed_output when its reader has gone (the
// one end a caller acts on), none otherwise.
ErrorKind write_error_kind(const SystemError& error);

// Why the stream's writes failed: the system's reason when it writes through an
// OutputFileBuffer. None when all it was given was written.
std::optional<Error> write_failure(std::ostream& out);

}  // namespace korvel::files
