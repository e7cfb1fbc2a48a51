// Running a program to its end: its output read up to a bound, its deadline and its stop kept,
// and its end by force after a grace, on the doors of a child's start, its handle and its
// streams' waits.

#include <array>
#include <memory>

#include "core/files/native_access.h"
#include "platform/child_process.h"
#include "platform/detail/child_output.h"
#include "platform/stream_waits.h"
#include "platform/threads.h"
#include "platform/wake_event.h"

namespace korvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

Error spawn_error(const local_boundary::Program& program, const files::SystemError& code) {
  return Error{"running " + program.name(), local_boundary::StartFailure{code, {}}.reason()};
}

Error spawn_error(const local_boundary::Program& program,
                  const local_boundary::StartFailure& failure) {
  return Error{"running " + program.name(), failure.reason()};
}

local_boundary::ChildDeclaration declared(const local_boundary::Program& program,
                                          const std::vector<std::string>& arguments,
                                          const local_boundary::ChildEnvironment& environment,
                                          local_boundary::ChildGroup group) {
  using local_boundary::ChildStream;
  return {program,
          arguments,
          environment,
          {ChildStream::inherited(), ChildStream::inherited(), ChildStream::inherited()},
          std::nullopt,
          group,
          local_boundary::ChildEnd::on_its_own};
}

using Reach = ChildProcess::Reach;
using EndWait = ChildProcess::EndWait;

// A wait that failed is taken as an exit with code 0, as the program's own result stands.
void fill_status(ChildResult& result, const ChildExit& exit) {
  if (exit.wait_error) {
    result.exit_code = 0;
  } else if (exit.exit_code) {
    result.exit_code = *exit.exit_code;
  } else {
    result.signal = exit.signal;
  }
}

// Ends the child early, with its group when it has one of its own: it is asked to end, so that
// it can give back what it holds, then killed after kEndGrace if it has not, and reaped. The
// group is killed even once the child has ended, so that nothing it started outlives it; the
// child, not yet reaped, keeps its group from being reached by another meanwhile.
ChildExit end_early(ChildProcess& child, bool own_group) {
  const Reach reach = own_group ? Reach::with_its_group : Reach::child;
  child.ask_to_end(reach);
  if (!child.ends_within(kEndGrace) || own_group) (void)child.end_by_force(reach);
  return child.reap();
}

// Waits for the child to end, until the deadline or until `stop` is ready; then ends it
// (marking the result as timed out or stopped). Gives how it ended.
ChildExit reap_by(ChildProcess& child, Clock::time_point deadline, ChildResult& result,
                  bool own_group, files::StopToken stop) {
  switch (wait_for_child_end(child, deadline, stop)) {
    case ChildWaitEnd::ended:
      break;
    case ChildWaitEnd::stopped:
      result.stopped = true;
      return end_early(child, own_group);
    case ChildWaitEnd::timed_out:
      result.timed_out = true;
      return end_early(child, own_group);
  }
  return child.reap();
}

constexpr std::size_t kReadPiece = 8192;

// Appends up to `bytes` to `sink`, keeping it within the bound.
void keep(std::string& sink, const char* bytes, std::size_t size, std::size_t max_bytes) {
  const std::size_t room = max_bytes - std::min(max_bytes, sink.size());
  sink.append(bytes, std::min(room, size));
}

// Reads one output pipe into its sink, beyond the bound too (so the child never waits on a
// full pipe) while keeping no more than it, until the pipe closes or `wake` is set.
void read_until_closed(files::NativeHandle pipe, std::string& sink, std::size_t max_bytes,
                       const WakeEvent& wake) {
  std::array<char, kReadPiece> buffer{};
  for (;;) {
    const Moved moved = read_waiting(pipe, buffer, wake, std::nullopt);
    if (moved.kind != Moved::Kind::moved) return;
    keep(sink, buffer.data(), moved.size, max_bytes);
  }
}

// What is already in the pipe, without waiting for more: a program the child left running may
// hold the pipe's other end for as long as it likes.
void drain(files::NativeHandle pipe, std::string& sink, std::size_t max_bytes) {
  std::array<char, kReadPiece> buffer{};
  for (int reads = 0; reads < 256; ++reads) {
    const Readiness seen = wait_ready(pipe, Direction::read, std::chrono::milliseconds(0));
    if (!seen.ready && !seen.closed) return;
    const auto got = read_some(pipe, buffer);
    if (!got && got.error() != TransferStop::failed) continue;
    if (!got || *got == 0) return;
    keep(sink, buffer.data(), *got, max_bytes);
  }
}

// The readers of a child's two output pipes, each on a thread of its own for as long as this
// lives; its end wakes them and waits for them, so their sinks are the caller's again.
class OutputReaders {
 public:
  static Result<std::unique_ptr<OutputReaders>> start(std::array<files::NativeHandle, 2> pipes,
                                                      std::array<std::string*, 2> sinks,
                                                      std::size_t max_bytes) {
    auto wake = WakeEvent::open();
    if (!wake) return Error{"waiting for its output", files::os_error_text(wake.error())};
    auto readers = std::unique_ptr<OutputReaders>(new OutputReaders(std::move(*wake)));
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      auto reader =
          NamedThread::start("child output", kReaderStack,
                             [pipe = pipes[i], sink = sinks[i], max_bytes, wake = &readers->wake_] {
                               read_until_closed(pipe, *sink, max_bytes, *wake);
                             });
      if (!reader) return std::move(reader.error());
      readers->threads_.push_back(std::move(*reader));
    }
    return readers;
  }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() {
    wake_.set();
    threads_.clear();
  }

 private:
  static constexpr std::size_t kReaderStack = std::size_t{256} << 10;
  explicit OutputReaders(WakeEvent wake) : wake_(std::move(wake)) {}

  WakeEvent wake_;
  std::vector<NamedThread> threads_;
};

// Whether a program may start now: its stop not ready, its caller still willing.
bool may_start_now(const RunOptions& options, const std::function<bool()>& may_start) {
  if (stop_is_ready(options.stop)) return false;
  return !may_start || may_start();
}

Result<ChildResult> stopped_before_start() {
  ChildResult result;
  result.stopped = true;
  return result;
}

}  // namespace

ChildWaitEnd wait_for_child_end(const ChildProcess& child, Clock::time_point deadline,
                                files::StopToken stop) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    switch (child.wait_end(left, stop)) {
      case EndWait::ended:
        return ChildWaitEnd::ended;
      case EndWait::stopped:
        return ChildWaitEnd::stopped;
      case EndWait::running:
        // A wait may end a little before its limit: the deadline is the clock's.
        if (Clock::now() >= deadline) return ChildWaitEnd::timed_out;
        break;
    }
  }
}

std::string ChildResult::status_text() const {
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  return "signal: " + std::to_string(signal);
}

Result<ChildResult> run_program(const local_boundary::Program& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& options, const std::function<bool()>& may_start) {
  using local_boundary::ChildStream;
  const auto deadline = Clock::now() + options.deadline;
  if (options.inherit_stdio) {
    // It stays in this program's process group: it may read from the terminal.
    if (!may_start_now(options, may_start)) return stopped_before_start();
    auto started = local_boundary::start_child(
        declared(program, arguments, options.environment, local_boundary::ChildGroup::this_group));
    if (!started) return spawn_error(program, started.error());
    ChildResult result;
    fill_status(result, reap_by(*started, deadline, result, false, options.stop));
    return result;
  }

  auto out_pipe = output_pipe();
  if (!out_pipe) return spawn_error(program, out_pipe.error());
  auto err_pipe = output_pipe();
  if (!err_pipe) return spawn_error(program, err_pipe.error());
  // Read from before the start, so that nothing the child writes waits for a reader.
  ChildResult result;
  auto readers = OutputReaders::start({out_pipe->read.get(), err_pipe->read.get()},
                                      {&result.out, &result.err}, options.max_output_bytes);
  if (!readers) return with_context("running " + program.name(), readers.error());
  // Its own process group, so that ending it ends what it started too.
  auto child =
      declared(program, arguments, options.environment, local_boundary::ChildGroup::own_group);
  child.streams = {ChildStream::null(), ChildStream::descriptor(out_pipe->write.get()),
                   ChildStream::descriptor(err_pipe->write.get())};
  if (!may_start_now(options, may_start)) return stopped_before_start();
  auto started = local_boundary::start_child(child);
  if (!started) return spawn_error(program, started.error());
  ChildProcess& node = *started;
  out_pipe->write.close();
  err_pipe->write.close();

  const ChildExit exit = reap_by(node, deadline, result, true, options.stop);
  readers->reset();
  // The child has ended: what is left in the pipes is taken as it stands, unless it was ended
  // early.
  if (!result.stopped && !result.timed_out) {
    drain(out_pipe->read.get(), result.out, options.max_output_bytes);
    drain(err_pipe->read.get(), result.err, options.max_output_bytes);
  }
  fill_status(result, exit);
  return result;
}

Result<ChildProcess> start_detached(const local_boundary::Program& program,
                                    const std::vector<std::string>& arguments,
                                    const files::OpenFile* log,
                                    const local_boundary::ChildEnvironment& environment) {
  using local_boundary::ChildStream;
  auto child = declared(program, arguments, environment, local_boundary::ChildGroup::own_session);
  // The checked handle itself: the child never opens the log again by its path. Its error goes
  // where its output goes, never to this program's streams, which a caller reading this
  // program's output to its end would otherwise wait on for as long as the child runs.
  const ChildStream output =
      log ? ChildStream::descriptor(files::NativeAccess::handle(*log)) : ChildStream::null();
  child.streams = {ChildStream::null(), output, output};
  auto started = local_boundary::start_child(child);
  if (!started) return spawn_error(program, started.error());
  return std::move(*started);
}

Result<ChildProcess, local_boundary::StartFailure> start_hidden_detached(
    const local_boundary::Program& program, const std::vector<std::string>& arguments,
    const local_boundary::ChildEnvironment& environment) {
  using local_boundary::ChildStream;
  auto child =
      declared(program, arguments, environment, local_boundary::ChildGroup::own_hidden_session);
  child.streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()};
  return local_boundary::start_child(child);
}

local_boundary::ChildEnvironment node_environment() {
  return {.product = local_boundary::ProductVariables::withheld,
          .secrets_received = {},
          .also_withheld = {"INVOCATION_ID"}};
}

}  // namespace korvel::platform
