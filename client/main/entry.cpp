#include "client/main/entry.h"

#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>

#include "client/main/async_main.h"
#include "client/main/environment.h"
#include "client/main/error_report.h"
#include "core/files/input_reads.h"
#include "core/files/os_error.h"
#include "core/files/output_writes.h"
#include "core/result/result_try.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

ErrorChain exception_chain(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return {e.what(), {}};
  } catch (...) {
    return {"unknown failure", {}};
  }
}

// The end, in this order: the command finishes and stops the runtime; leaving this function
// destroys the runtime with the tasks still suspended on it (a release check), and each of them
// stops and joins the thread it owns there, within a bounded wait; only then does the program
// end.
Outcome run_to_completion(cli::Cli cli, const CommandIo& io) {
  asio::io_context runtime(1);
  std::optional<Outcome> outcome;
  asio::co_spawn(
      runtime,
      [&]() -> asio::awaitable<void> { outcome = co_await run_parsed(std::move(cli), io); },
      [&](std::exception_ptr failure) {
        if (failure) outcome = exception_chain(failure);
        // Whatever else is still running (a release check) is not waited for.
        runtime.stop();
      });
  runtime.run();
  if (!outcome) return ErrorChain{"the command line's run ended before its command finished", {}};
  return std::move(*outcome);
}

void no_action(int) {}

// SIGPIPE is caught, not ignored: a reader that went away shows as a write that fails, and a
// program started from here begins with the default action again.
Status<> treat_closed_output_as_write_error() {
  struct sigaction action {};
  action.sa_handler = &no_action;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
    return Error{"cannot handle a closed output: " + files::os_error_text(errno)};
  }
  return Unit{};
}

}  // namespace

int run_command_line(std::vector<std::string> argv, CommandIo io) {
  // Help, the version and usage errors end before a runtime is built: they are most of the
  // runs that need nothing else.
  KORVEL_ASSIGN_OR_RETURN(auto cli, parse_command_line(argv, io));
  Outcome outcome = [&]() -> Outcome {
    try {
      return run_to_completion(std::move(cli), io);
    } catch (...) {
      // Building the io_context can fail (no descriptors left, for one).
      return exception_chain(std::current_exception());
    }
  }();
  if (outcome && *outcome == 0) {
    // A command whose output could not be written has not done what it was asked.
    if (auto failure = files::write_failure(io.out)) {
      outcome = ErrorChain{"writing standard output", {failure->message}};
    }
  }
  if (outcome) return *outcome;
  io.err << error_report(outcome.error()) << std::flush;
  return 1;
}

int korvel_main(int argc, char** argv) {
  carry_over_legacy_env();
  if (auto caught = treat_closed_output_as_write_error(); !caught) {
    std::cerr << error_report(ErrorChain{caught.error().message, {}}) << std::flush;
    return 1;
  }
  // The questions of the commands read standard input through a buffer that keeps a read's
  // failure, so that it is reported and not taken for the end of input.
  files::InputFileBuffer input(STDIN_FILENO);
  const files::StreamBufferSwap reads(std::cin, input);
  // Its writes likewise: a failed one ends the command with its reason.
  files::OutputFileBuffer output(STDOUT_FILENO);
  const files::StreamBufferSwap writes(std::cout, output);
  CommandIo io{.out = std::cout,
               .err = std::cerr,
               .in = std::cin,
               .out_is_terminal = ::isatty(STDOUT_FILENO) == 1,
               .update_check = release_check()};
  return run_command_line(std::vector<std::string>(argv, argv + argc), io);
}

}  // namespace korvel::entry
