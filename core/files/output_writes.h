#pragma once

// Writing standard output so that a failed write is an error with the system's reason: the
// standard streams only mark themselves bad, and a command whose output went nowhere (a reader
// that went away, a full disk) would end as if it had been read.

#include <cstddef>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/result/result.h"

namespace korvel::files {

// The descriptor as the buffer of an output stream, written as the C library writes standard
// output (line by line to a terminal, in blocks elsewhere), keeping the failure that ended its
// writes. Nothing is written after a failure.
class OutputFileBuffer final : public std::streambuf {
 public:
  explicit OutputFileBuffer(int fd);
  ~OutputFileBuffer() override;
  OutputFileBuffer(const OutputFileBuffer&) = delete;
  OutputFileBuffer& operator=(const OutputFileBuffer&) = delete;

  const std::optional<Error>& failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Writes the first `count` bytes held; false once a write failed.
  bool write_out(std::size_t count);

  int fd_;
  bool terminal_;
  std::string held_;
  std::optional<Error> failure_;
};

// Why the stream's writes failed: the system's reason when it writes through an
// OutputFileBuffer. None when all it was given was written.
std::optional<Error> write_failure(std::ostream& out);

}  // namespace korvel::files
