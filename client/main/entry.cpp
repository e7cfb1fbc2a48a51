#include "client/main/entry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <utility>

#include "client/cli/cli.h"
#include "client/main/async_main.h"
#include "client/main/environment.h"
#include "client/main/error_report.h"
#include "client/scope/command_ending.h"
#include "client/scope/command_scope.h"
#include "core/files/input_reads.h"
#include "core/files/os_error.h"
#include "core/files/output_writes.h"
#include "core/files/standard_descriptors.h"
#include "core/files/stream_buffer_swap.h"
#include "core/result/result_try.h"
#include "platform/end_events.h"
#include "platform/terminal.h"

namespace korvel::entry {

namespace asio = boost::asio;

// The one maker of a command's scope in the program.
class CommandRuntime {
 public:
  static scope::CommandScope scope_on(asio::io_context& runtime) {
    return scope::CommandScope(runtime.get_executor());
  }
};

namespace {

// The report of a command that an allocation failed, anywhere in it.
constexpr std::string_view kNoMemoryText = "not enough memory to finish the command";

ErrorChain exception_chain(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // The frames that held the memory are gone by now: the words fit.
    return {std::string(kNoMemoryText), {}};
  } catch (const std::exception& e) {
    return {e.what(), {}};
  } catch (...) {
    return {"unknown failure", {}};
  }
}

Outcome scope_outcome(const scope::CommandScope& ended) {
  const scope::ScopeEnd why = *ended.end_reason();
  if (why.kind == scope::ScopeEnd::Kind::signal) return ended.end_status();
  return error_chain(ended.ended_error());
}

// The status of a command whose output's reader has gone: a pipeline's tools end there by
// SIGPIPE, and a shell shows that end as 128 plus the signal.
constexpr int kReaderGoneStatus = platform::end_event_status(platform::kClosedOutputEvent);
// The status of a command whose terminal hung up (its window closed) under its writes: the
// console closed, as its hang-up's signal ends it, never the reader-gone status of a pipe.
constexpr int kConsoleClosedStatus = platform::end_event_status(platform::kHangUpEvent);

bool console_closed() {
  return platform::terminal_hung_up(platform::StandardStream::output) ||
         platform::terminal_hung_up(platform::StandardStream::error);
}

// A write that found its reader gone (`korvel tool ls | head -1`): no fault of the command's, and
// nobody left to read its words, so the command ends quietly as a pipeline's tools do.
bool reader_gone(const ErrorChain& chain) {
  return chain.kind.is(files::SystemCondition::closed_output);
}

// The outcome of a command whose output's writes failed with `failure`.
ErrorChain output_failure(const Error& failure) {
  return error_chain(with_context("writing standard output", failure, failure.kind));
}

// A failed write to the program's standard output ends the command's scope, while the scope
// lives: the command's answer could not be given. One to standard error ends nothing: what goes
// there is a log line, a warning or a progress line, which is dropped when it cannot be written
// (the log has nowhere else to say so), and the command goes on to answer on standard output. The
// few writes to standard error that are a command's answer or its failure's words (a prompt, an
// error report) see their own failure, and the command keeps its failing status.
class FailuresTold {
 public:
  FailuresTold(const CommandIo& io, scope::CommandScope& command_scope)
      : buffer_(dynamic_cast<files::OutputFileBuffer*>(io.out.rdbuf())) {
    if (buffer_ == nullptr) return;
    buffer_->on_failure(
        [&command_scope](const Error& failure) { command_scope.output_failed(failure); });
  }
  ~FailuresTold() {
    if (buffer_ != nullptr) buffer_->on_failure({});
  }
  FailuresTold(const FailuresTold&) = delete;
  FailuresTold& operator=(const FailuresTold&) = delete;

 private:
  files::OutputFileBuffer* buffer_;
};

// The end, in this order: the command finishes and stops the runtime; leaving this function
// destroys the runtime with the tasks still suspended on it (a release check), and each of them
// stops and joins the thread it owns there, within a bounded wait; only then does the program
// end.
//
// The command's scope ends it early: a signal or a failed output stops the runtime wherever the
// command waits, and the command's frames unwind as the runtime is destroyed, giving back what
// they changed (terminal modes, partial files); the scope's end is then the outcome.
Outcome run_to_completion(cli::Cli cli, const CommandStreams& streams) {
  asio::io_context runtime(1);
  scope::CommandScope command_scope = CommandRuntime::scope_on(runtime);
  const CommandIo io{streams, command_scope};
  const auto stop_on_end = command_scope.on_end([&runtime] { runtime.stop(); });
  const FailuresTold output_ends_scope(io, command_scope);
  std::optional<Outcome> outcome;
  if (!command_scope.ended()) {
    asio::co_spawn(
        runtime,
        [&]() -> asio::awaitable<void> { outcome = co_await run_parsed(std::move(cli), io); },
        [&](std::exception_ptr failure) {
          if (failure) outcome = exception_chain(failure);
          // Whatever else is still running (a release check) is not waited for.
          runtime.stop();
        });
    runtime.run();
  }
  // A signal that came while the command blocked (at a prompt) is the end, whatever it returned.
  if (auto signal = scope::ending_signal()) {
    command_scope.end(scope::ScopeEnd{scope::ScopeEnd::Kind::signal, *signal, {}});
  }
  if (command_scope.ended()) return scope_outcome(command_scope);
  if (!outcome) return ErrorChain{"the command line's run ended before its command finished", {}};
  return std::move(*outcome);
}

// The status of a command line that ended at its parse, whose text was written to `out` or
// beside it: a reader of `out` that went away ends it quietly, and an output that could not be
// written otherwise (a full disk, a closed descriptor) fails it with its words on `err`, as any
// command's.
int parse_end_status(std::ostream& out, std::ostream& err, int status) {
  const auto failure = files::write_failure(out);
  if (!failure) return status;
  if (console_closed()) return kConsoleClosedStatus;
  const ErrorChain failed = output_failure(*failure);
  if (reader_gone(failed)) return kReaderGoneStatus;
  err << error_report(failed) << std::flush;
  return 1;
}

// Runs a parsed command line to its exit status.
int run_parsed_command_line(cli::Cli cli, const CommandStreams& io) {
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
      if (console_closed()) return kConsoleClosedStatus;
      outcome = output_failure(*failure);
    }
  }
  if (outcome) return *outcome;
  if (reader_gone(outcome.error())) return kReaderGoneStatus;
  io.err << error_report(outcome.error()) << std::flush;
  return 1;
}

// Help, the version and a usage error: the parse's text on the standard streams, written as a
// command's are, and its status. Nothing else of a command's start is needed for them: no
// catching of the ending signals (the default action ends such a run, which has changed nothing
// to give back) and so no watch thread, whose start cost these short runs more than the rest of
// them together (under Wine most of all).
int answer_parse_end(const cli::Exit& exit) {
  if (auto closed = platform::take_closed_output_as_failed_write(); !closed) {
    std::cerr << error_report(
                     error_chain(Error{"cannot handle a closed output", closed.error().message()}))
              << std::flush;
    return 1;
  }
  files::OutputFileBuffer output(files::standard_output());
  const files::StreamBufferSwap writes(std::cout, output);
  files::OutputFileBuffer errors(files::standard_error());
  const files::StreamBufferSwap error_writes(std::cerr, errors);
  (exit.to_stderr ? std::cerr : std::cout) << exit.text << std::flush;
  return parse_end_status(std::cout, std::cerr, exit.status);
}

}  // namespace

int run_command_line(std::vector<std::string> argv, const CommandStreams& io) {
  // Help, the version and usage errors end before a runtime is built: they are most of the
  // runs that need nothing else.
  auto parsed = parse_command_line(argv, io);
  if (!parsed) return parse_end_status(io.out, io.err, parsed.error());
  return run_parsed_command_line(std::move(*parsed), io);
}

int korvel_main(std::vector<std::string> arguments) {
  if (auto held = files::hold_closed_standard_descriptors(); !held) {
    std::cerr << error_report(error_chain(held.error())) << std::flush;
    return 1;
  }
  // Before anything is written: the console shows the escapes and UTF-8 text written to it.
  const platform::ConsoleEscapes escapes = platform::prepare_console();
  carry_over_legacy_env();
  auto parsed = cli::parse_cli(arguments);
  if (!parsed) return answer_parse_end(parsed.error());
  auto ending = scope::CommandEnding::install();
  if (!ending) {
    std::cerr << error_report(error_chain(ending.error())) << std::flush;
    return 1;
  }
  // The questions of the commands read standard input through a buffer that keeps a read's
  // failure, so that it is reported and not taken for the end of input; a signal ends the wait
  // for an answer.
  files::InputFileBuffer input(files::standard_input(), scope::ending_stop());
  const files::StreamBufferSwap reads(std::cin, input);
  // Its writes likewise: a failed one ends the command with its reason. Standard error is
  // written at each output operation, as the C library writes it, and never stopped: the reason
  // a command ended goes there last.
  files::OutputFileBuffer output(files::standard_output(), scope::ending_stop());
  const files::StreamBufferSwap writes(std::cout, output);
  files::OutputFileBuffer errors(files::standard_error());
  const files::StreamBufferSwap error_writes(std::cerr, errors);
  const CommandStreams io{
      .out = std::cout,
      .err = std::cerr,
      .in = std::cin,
      .out_is_terminal = platform::is_terminal(platform::StandardStream::output),
      .update_check = release_check(),
      .out_takes_escapes = escapes.output,
      .err_takes_escapes = escapes.error,
      .err_is_terminal = platform::is_terminal(platform::StandardStream::error),
      .in_is_terminal = platform::is_terminal(platform::StandardStream::input)};
  return run_parsed_command_line(std::move(*parsed), io);
}

}  // namespace korvel::entry
