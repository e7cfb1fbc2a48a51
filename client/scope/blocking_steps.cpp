/*
 * Ties steps that hold the thread to the end of a command scope. Each step watches the scope's
 * stop token; when a step was cut short, the scope is asked to take in the end that its own
 * watches could not notice meanwhile.
 */
#include "client/scope/blocking_steps.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

#include "client/scope/command_ending.h"
#include "client/scope/command_scope.h"
#include "platform/handle_copies.h"
#include "platform/handle_watch.h"

namespace korvel::scope {

namespace asio = boost::asio;

files::StopToken stop_token(const CommandScope& scope) {
  return scope.stop_token();
}

Result<platform::ChildResult> run_program(CommandScope& scope,
                                          const platform::local_boundary::Program& program,
                                          const std::vector<std::string>& arguments,
                                          platform::RunOptions options) {
  // Replaces any stop the caller set in the options.
  options.stop = scope.stop_token();
  auto run = platform::run_program(program, arguments, options);
  if (run && run->stopped) {
    scope.take_in_passed_ends();
    // The stop may be ready with neither a signal nor a passed deadline to take in; the general
    // ending text serves then.
    return scope.ended() ? scope.ended_error() : Error{kEndingText};
  }
  return run;
}

std::unique_ptr<platform::ServiceBackend> service_backend(const CommandScope& scope) {
  return platform::make_service_backend(scope.stop_token());
}

bool run_on_own_loop(CommandScope& scope, const std::function<asio::awaitable<void>()>& work) {
  bool done = false;
  std::exception_ptr thrown;
  {
    asio::io_context loop(1);
    // Declared after the loop, so the watch is destroyed before the loop it is registered on.
    std::optional<platform::HandleWatch> stop;
    if (files::UniqueFd own = platform::copy_stop(scope.stop_token()); own.valid()) {
      if (auto watch = platform::HandleWatch::adopt(loop.get_executor(), std::move(own))) {
        stop.emplace(std::move(*watch));
      }
    }
    if (stop) {
      stop->async_wait(platform::HandleWatch::WaitFor::readable,
                       [&loop](const boost::system::error_code& failed) {
                         if (!failed) loop.stop();
                       });
    }
    asio::co_spawn(loop, work(), [&](std::exception_ptr error) {
      done = true;
      thrown = error;
      // Without this, the wait still pending on the stop would keep run() from returning after the
      // work is done.
      loop.stop();
    });
    loop.run();
    // Leaving the block destroys the loop with whatever of the work still waits on it.
  }
  if (thrown) std::rethrow_exception(thrown);
  // Not done means the loop was stopped first.
  if (!done) scope.take_in_passed_ends();
  return done;
}

}  // namespace korvel::scope
