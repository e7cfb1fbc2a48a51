#pragma once

// Running another program: each argument its own word, never through a shell, so no text put
// into an argument can change what runs; started as the local boundary starts a child
// (local_boundary/child_start.h: its program found only where no other account could have put
// it, the product's secrets withheld unless declared). Output is captured up to a bound, and
// every wait has a deadline.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/handle.h"
#include "core/files/open_file.h"
#include "core/result/result.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/owned_child.h"

namespace korvel::platform {

struct ChildResult {
  // The exit code, or none when a signal ended the program (then `signal` says which).
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  // Ended early because its stop token became ready.
  bool stopped = false;

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit status: N", "signal: N", as a reason in messages.
  std::string status_text() const;
};

// How long a program ended early (its deadline, its stop) has to end by itself once it is asked
// to (SIGTERM) before it is killed (SIGKILL).
inline constexpr std::chrono::milliseconds kEndGrace{500};

struct RunOptions {
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  std::size_t max_output_bytes = std::size_t{1} << 20;
  // Standard input, output and error are the caller's own (the program may talk to the user);
  // nothing is captured then.
  bool inherit_stdio = false;
  // Once this is ready, the program is ended as at its deadline (asked to end, then killed after
  // kEndGrace, with what it started in its process group) and reaped, and reported with
  // `stopped`; the default never stops it. Ready before the start, the program is not started at
  // all (and reported with `stopped`).
  files::StopToken stop{};
  // What of this program's environment it gets: by default the product's settings, never its
  // secrets.
  local_boundary::ChildEnvironment environment{};
};

// Runs `program` (checked as local_boundary/program.h checks one) with `arguments` and waits for
// it. An error only when it cannot be started; a program still running at the deadline is asked to
// end, killed after kEndGrace if it has not, and reported with `timed_out`. `may_start` is asked at
// the moment of the start, after the stop token: false, and the program is not started (and
// reported with `stopped`).
Result<ChildResult> run_program(const local_boundary::Program& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& options = {},
                                const std::function<bool()>& may_start = {});

// A child this program started, held by its handle: its waits, reaps and kills reach it alone
// (local_boundary/owned_child.h).
using local_boundary::ChildExit;
using local_boundary::ChildProcess;

// What came first of a started child's end, its stop and its deadline.
enum class ChildWaitEnd { ended, stopped, timed_out };

// run_program's wait, for a child started otherwise (an elevated program): until `child` has
// ended (it stays to be reaped), `stop` is ready or `deadline` has passed. Its end is looked at
// before the stop, so a child that has ended is `ended` whatever the stop.
ChildWaitEnd wait_for_child_end(const ChildProcess& child,
                                std::chrono::steady_clock::time_point deadline,
                                files::StopToken stop);

// Starts a program that keeps running after this one ends: its own session, standard input from
// the null device, output and error to `log` (a file opened and checked through the file door,
// e.g. for uses::kServiceLog; the null device when none), nothing of this program's own streams,
// the environment declared. Gives it, held by its
// handle: letting the handle go leaves it running (and, once it ends, unreaped until this
// program ends).
Result<ChildProcess> start_detached(const local_boundary::Program& program,
                                    const std::vector<std::string>& arguments,
                                    const files::OpenFile* log,
                                    const local_boundary::ChildEnvironment& environment);

// Starts a program that keeps running after this one ends and has nothing of this one's: its
// standard input, output and error the null device, on Windows a console of its own that is never
// shown and no place in this program's job, the environment declared. Gives it, held by its
// handle, as start_detached does; the failure is the system's or the program's refusal.
Result<ChildProcess, local_boundary::StartFailure> start_hidden_detached(
    const local_boundary::Program& program, const std::vector<std::string>& arguments,
    const local_boundary::ChildEnvironment& environment);

// What a node started by this program gets of its environment: none of the product's variables
// (its settings are its own, and the command line's token is not its), nor the service
// manager's id of this program's run.
local_boundary::ChildEnvironment node_environment();

}  // namespace korvel::platform
