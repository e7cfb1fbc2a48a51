/*
 * Runs one coroutine on a private loop while a second wait there watches the command's ending
 * descriptor, and whichever comes first decides the result.
 */
#include "client/scope/loop_run.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <exception>
#include <optional>

#include "client/scope/command_ending.h"

namespace korvel::scope {

namespace asio = boost::asio;

Status<> run_until_ending(asio::awaitable<void> task) {
  // Destroyed last: the frames still suspended on it unwind before this returns.
  asio::io_context loop(1);
  std::optional<asio::posix::stream_descriptor> ending;
  bool finished = false;
  std::exception_ptr thrown;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr failure) {
    thrown = failure;
    finished = true;
    // Without this the pending wait on the ending would keep `run()` from returning after the task
    // is done.
    if (ending) ending->cancel();
  });
  if (const int fd = ending_fd(); fd >= 0) {
    // The stream descriptor closes what it holds, so it gets a duplicate and `ending_fd()`'s own
    // stays open.
    const int own = ::dup(fd);
    if (own < 0) return Error{kEndingText};
    ending.emplace(loop, own);
    ending->async_wait(asio::posix::stream_descriptor::wait_read,
                       [&loop](const boost::system::error_code& failed) {
                         if (!failed) loop.stop();
                       });
  }
  loop.run();
  if (thrown) std::rethrow_exception(thrown);
  // Still false only when the ending stopped the loop first.
  if (!finished) return Error{kEndingText};
  return Unit{};
}

}  // namespace korvel::scope
