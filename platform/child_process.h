#pragma once

// Running another program: each argument its own word, never through a shell, so no text put
// into an argument can change what runs. Output is captured up to a bound, and every wait has a
// deadline.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform {

struct ChildResult {
  // The exit code, or none when a signal ended the program (then `signal` says which).
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  // Ended early because its stop descriptor became readable.
  bool stopped = false;

  bool success() const { return exit_code && *exit_code == 0; }
  // "exit status: N", "signal: N", as a reason in messages.
  std::string status_text() const;
};

struct RunOptions {
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  std::size_t max_output_bytes = std::size_t{1} << 20;
  // Standard input, output and error are the caller's own (the program may talk to the user);
  // nothing is captured then.
  bool inherit_stdio = false;
  // Once this descriptor is readable, the program is ended as at its deadline (with what it
  // started in its process group) and reported with `stopped`; -1 for none.
  int stop_fd = -1;
};

// The descriptor every run stops at, as at its own `stop_fd`, when its options name none: the
// command line sets its command's end (a signal, a failed output) once at its start, so that no
// program it runs outlives that end. None (-1) unless set.
void stop_every_run_at(int fd);

// Runs `program` (found on PATH when it holds no "/") with `arguments` and waits for it. An error
// only when it cannot be started; a program still running at the deadline is killed and reported
// with `timed_out`.
Result<ChildResult> run_program(const std::string& program,
                                const std::vector<std::string>& arguments,
                                const RunOptions& options = {});

// Starts a program that keeps running after this one ends: its own session, standard input from
// /dev/null, output and error appended to `log_file` (or /dev/null). Gives its process id.
Result<int> start_detached(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& log_file);

// The absolute path of `name` found on PATH, none when no executable file of that name is there.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace korvel::platform
