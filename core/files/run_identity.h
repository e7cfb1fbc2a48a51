#pragma once

// A run of a program as the files it leaves beside others' name it: its process's id and the
// system's start time of that process. The system gives an id to another process once its run has
// ended (at once in a PID namespace, within hours on a busy machine), so a file named by the id
// alone is taken for whatever runs under that number now, and kept while it runs. With the start
// time it is told apart: the process at the number is the run only when it started when the run
// did. A name an earlier release gave holds the id alone; it is judged by the id, as it always was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/process_id.h"

namespace korvel::files {

struct RunIdentity {
  ProcessId pid;
  // When the system started the process, in the system's own units (Linux: clock ticks since the
  // boot; Windows: its creation time); none in a name of the id alone.
  std::optional<std::uint64_t> start;
  friend bool operator==(const RunIdentity&, const RunIdentity&) = default;
};

// This run: this process's id, and its start as the system says it now (none where the system
// could not be asked, such as with no descriptor left: the name then holds the id alone).
RunIdentity this_run();

// How a name holds a run: "{pid}-{start}", or "{pid}" for the id alone.
std::string run_text(const RunIdentity& run);
// The run in `text` when the whole of it has that form (decimal digits, a process id above 0);
// none for any other text.
std::optional<RunIdentity> run_of_text(std::string_view text);

// The start of the process numbered `pid` as the system says it now; none when no process has
// the number (or one that has ended and holds nothing, a zombie its parent has yet to reap), and
// none when the system does not tell it (on Windows, a process this account may not open). The
// body is the platform's (platform/files/run_end_linux.cpp).
std::optional<std::uint64_t> start_of_process(ProcessId pid);
// Whether a process has the number `pid` now, whoever's it is and whether it has ended and not
// yet been reaped (the body is the platform's, as above).
bool process_number_in_use(ProcessId pid);

// Whether the run no longer runs. A run named with its start has ended when the process at its
// number has ended, or is another: one that started at another time, or whose start the system
// does not tell this account (another account's). A run named by its id alone has ended only
// when no process has the id (a process of another account that runs counts): the earlier
// release's rule, which keeps a file of a run that may still be writing it.
bool run_has_ended(const RunIdentity& run);

}  // namespace korvel::files
