#pragma once

// An event loop's watch of a handle this program owns: its waits run on the loop, so no worker
// blocks on the handle, and the handle is closed with the watch. The watch never changes the
// handle's flags (a copy of a standard stream shares them with the terminal and every program
// that holds it): a read or a write of it waits as it did before. One kind of wait at a time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>

#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::platform {

// What each system's body gives:
// - `readable` of a pipe or a socket on every system: a Windows body, where an anonymous pipe
//   (a server's standard input) has no readiness, watches it on a thread of its own that peeks
//   the pipe (PeekNamedPipe) and never reads from it, so that a read after the wait does not wait;
//   a console is watched by its input events, a socket by WSAPoll on that thread (never by
//   WSAEventSelect, which would make it non-blocking for everyone who holds it). Only a handle that
//   is a file is operation_not_supported, so a caller may read such a handle at once.
// - `readable` of what a stop watches (copy_stop): on Linux the stop's pipe, readable once the stop
//   is set; on Windows the stop's event, which is no file, pipe or device, waited for on the
//   watch's thread until it is set.
// - `failure` of a pipe's or a socket's write end: Linux tells it at once (the reader's end is
//   gone); Windows tells nothing until a write fails (ERROR_NO_DATA), so a Windows body's wait
//   never ends for it but by cancel(), and an owner learns of the gone reader at its next write.
class HandleWatch {
 public:
  enum class WaitFor {
    readable,  // a read would not wait: input, its end or a failure
    failure,   // the handle failed: a pipe's or a socket's reader went away
  };
  using Done = std::function<void(const boost::system::error_code&)>;

  // Takes `owned` into a watch on `loop`; the error is the system's.
  static Result<HandleWatch> adopt(boost::asio::any_io_executor loop, files::UniqueFd owned);

  HandleWatch(HandleWatch&&) noexcept;
  HandleWatch& operator=(HandleWatch&&) noexcept;
  ~HandleWatch();

  // Calls `done` on the loop once the handle is as asked, or with the failure (operation_aborted
  // once cancelled; operation_not_supported for a handle the loop cannot watch, such as a file).
  void async_wait(WaitFor what, Done done);
  // The same, awaited: the error code the wait ended with (none once the handle is as asked).
  boost::asio::awaitable<boost::system::error_code> wait(WaitFor what);
  // Ends the waits under way; each is called with operation_aborted.
  void cancel();
  files::NativeHandle watched() const;

 private:
  struct Body;
  explicit HandleWatch(std::unique_ptr<Body> body);

  std::unique_ptr<Body> body_;
};

}  // namespace korvel::platform
