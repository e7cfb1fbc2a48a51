#pragma once

// A tool server's standard input, read on the command's loop while the server answers what came
// before: the lines are read ahead of the one being answered, so that the end of input is seen
// while a call waits, and the server can end its calls then instead of at their own limits.
//
// The read never blocks the loop: it waits for the input to be readable with the loop's reactor
// and reads only once a poll that does not wait has seen it so (a readiness that comes with
// nothing to read is waited again). A file or /dev/null, which the reactor cannot watch and
// which never makes a read wait, is read without the wait.
//
// What is read ahead is bounded: the reading stops once kReadAheadLines lines or kReadAheadBytes
// bytes wait to be taken, and goes on as they are, so a client that floods the server and never
// reads the answers finds the server's reading stopped (its writes then wait on the full output)
// with flat memory. Only while the server waits for a line and has none does a line grow past
// that bound, up to the longest line (kMaxLineBytes).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <cstddef>
#include <functional>
#include <optional>

#include "client/mcp/server/stdio_lines.h"
#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/handle_watch.h"

namespace korvel::mcp {

// Far more than the requests a client has in flight at once; and since the end of input is seen
// only once what came before it fits, a batch client that closes its input after many requests has
// no more than these and a read's left to answer within the end of input's grace.
inline constexpr std::size_t kReadAheadLines = 256;
inline constexpr std::size_t kReadAheadBytes = std::size_t{1} << 20;

class InputReadAhead {
 public:
  // Reads `input` (not taken: a handle of its own refers to it) on `loop`; `on_end` runs once
  // when the read finds the input ended or failed, which may be before the server has taken the
  // lines read before that.
  InputReadAhead(boost::asio::any_io_executor loop, files::NativeHandle input,
                 std::function<void()> on_end);
  InputReadAhead(const InputReadAhead&) = delete;
  InputReadAhead& operator=(const InputReadAhead&) = delete;

  // Reads until the input ends, its read fails or `stop` is called; its owner awaits it before
  // it goes.
  boost::asio::awaitable<void> read();
  // Stops the read wherever it waits.
  void stop();

  // The next line, once read; none once the input has ended and every line was taken; the read's
  // failure ("reading standard input: {reason}") once the lines read before it were taken.
  boost::asio::awaitable<Result<std::optional<LineReader::Line>>> next();

 private:
  // A wake of one waiter: given while nobody waits, it is kept for the next wait.
  using Wake = boost::asio::experimental::channel<void(boost::system::error_code)>;

  // Reads once, when there is input; the count of bytes read, 0 at the end of input.
  boost::asio::awaitable<Result<std::size_t>> read_when_ready();
  // Whether the next read may be made now: within the bound, or the server waits for a line and
  // none is whole.
  bool may_read() const;
  // The input ended or failed: the server is told, and so is the owner.
  void finish();

  files::NativeHandle input_handle_;
  std::optional<platform::HandleWatch> input_;
  // The reactor cannot watch the input (a file): its reads never wait.
  bool watched_ = true;
  std::function<void()> on_end_;
  LineReader lines_;
  std::optional<Error> failure_;
  bool finished_ = false;
  bool stopped_ = false;
  bool server_waits_ = false;
  Wake line_read_;
  Wake room_made_;
};

}  // namespace korvel::mcp
