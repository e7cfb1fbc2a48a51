#pragma once

// The two halves of one bidirectional tunnel stream as the frame codec sees them: bytes in,
// bytes out, and the end of each direction. The QUIC stream implements them; tests use a pipe.
// Every operation of a stream runs on its executor.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result/result.h"
#include "tunnel/io_error.h"

namespace korvel::tunnel {

class ByteReceiver {
 public:
  virtual ~ByteReceiver() = default;
  // At least one byte into `into` (never more than it holds), or 0 at the end of the stream.
  virtual boost::asio::awaitable<Result<std::size_t, IoError>> read_some(
      std::span<std::uint8_t> into) = 0;
  // Makes a waiting read_some end with an error at once; later reads fail the same way.
  virtual void abandon() = 0;
};

class ByteSender {
 public:
  virtual ~ByteSender() = default;
  // How many of the bytes were taken (at least one unless the stream failed); 0 means the
  // stream takes no more.
  virtual boost::asio::awaitable<Result<std::size_t, IoError>> write_some(
      std::span<const std::uint8_t> bytes) = 0;
  // Marks the end of this direction after the bytes written so far.
  virtual boost::asio::awaitable<Status<IoError>> finish() = 0;
};

}  // namespace korvel::tunnel
