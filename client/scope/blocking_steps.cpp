#include "client/scope/blocking_steps.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <exception>
#include <optional>

#include "client/scope/command_ending.h"
#include "client/scope/command_scope.h"

namespace korvel::scope {

namespace asio = boost::asio;

int stop_descriptor(const CommandScope& scope) {
  // The scope's end marks the program as ending (command_ending.h), as a signal does.
  (void)scope;
  return ending_fd();
}

Result<platform::ChildResult> run_program(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          platform::RunOptions options) {
  options.stop_fd = ending_fd();
  auto run = platform::run_program(program, arguments, options);
  if (run && run->stopped) return Error{kEndingText};
  return run;
}

std::unique_ptr<platform::ServiceBackend> service_backend(const CommandScope& scope) {
  return platform::make_service_backend(stop_descriptor(scope));
}

bool run_on_own_loop(const std::function<asio::awaitable<void>()>& work) {
  bool done = false;
  std::exception_ptr thrown;
  {
    asio::io_context loop(1);
    std::optional<asio::posix::stream_descriptor> ending;
    if (const int fd = ending_fd(); fd >= 0) {
      if (const int own = ::dup(fd); own >= 0) {
        ending.emplace(loop, own);
        ending->async_wait(asio::posix::stream_descriptor::wait_read,
                           [&loop](const boost::system::error_code& failed) {
                             if (!failed) loop.stop();
                           });
      }
    }
    asio::co_spawn(loop, work(), [&](std::exception_ptr error) {
      done = true;
      thrown = error;
      loop.stop();
    });
    loop.run();
    // Leaving the block destroys the loop with whatever of the work still waits on it.
  }
  if (thrown) std::rethrow_exception(thrown);
  return done;
}

}  // namespace korvel::scope
