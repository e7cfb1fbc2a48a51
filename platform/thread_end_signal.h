#pragma once

// A thread's word to a waiter on an Asio loop that it is done, given without touching anything of
// the loop (which may be shutting down or gone by then): the thread ends its side, and the
// waiter's side reads as ready from then on. Each side has one owner, so a late end reaches
// nothing that took its place since.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <tuple>
#include <utility>

#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::platform {

// The thread's side: ended by end() or when dropped, whichever comes first. Closing the side is
// the signal, so no code runs for it when a thread ends unwinding: on Linux the side is a pipe's
// write end (its reader sees the end); a Windows body, where no event is set by a close, makes the
// pair an overlapped named pipe's two ends, whose reader's pending read ends when the writer's
// handle closes.
class EndNotice {
 public:
  EndNotice() = default;
  explicit EndNotice(files::UniqueFd side) : side_(std::move(side)) {}
  void end() { side_.close(); }

 private:
  files::UniqueFd side_;
};

// The waiter's side, waited on from its executor's loop.
class EndWatch {
 public:
  struct Body;
  explicit EndWatch(std::unique_ptr<Body> body);
  EndWatch(EndWatch&&) noexcept;
  EndWatch& operator=(EndWatch&&) noexcept;
  ~EndWatch();

  // Done once the notice may have ended; a wake can come for nothing, which ended() tells.
  boost::asio::awaitable<std::tuple<boost::system::error_code>> wait_ready();
  // Whether the notice has ended, asked without blocking.
  bool ended();

 private:
  std::unique_ptr<Body> body_;
};

struct EndSignal {
  EndNotice notice;
  EndWatch watch;
};

// A new signal whose watch waits on `executor`'s loop; the error is the system's.
Result<EndSignal, boost::system::error_code> open_end_signal(
    const boost::asio::any_io_executor& executor);

}  // namespace korvel::platform
