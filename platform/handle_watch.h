#pragma once

// An event loop's watch of a handle this program owns: its waits run on the loop, so no worker
// blocks on the handle, and the handle is closed with the watch.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>

#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::platform {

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
