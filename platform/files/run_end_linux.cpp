// The door's questions of a run, answered by the system's process table: their bodies live with
// the platform's, under the door's declarations (core/files/run_identity.h), since the door sits
// below platform/ and may not include it.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>

#include "core/files/bounded_read.h"
#include "core/files/file_uses.h"
#include "core/files/proc_stat.h"
#include "core/files/run_identity.h"
#include "core/files/whole_read.h"

namespace korvel::files {

namespace {

// A number no single process has (0 and -n name groups to kill) is no process's.
bool a_process_number(ProcessId pid) {
  return pid.valid() && pid.number() <= std::numeric_limits<pid_t>::max();
}

std::optional<std::uint64_t> start_in(const std::filesystem::path& stat_file) {
  auto text = read_whole_file(stat_file, uses::kProcessTableFile, ReadBytes::as_they_are);
  if (!text || !*text || zombie_in_proc_stat(**text)) return std::nullopt;
  return start_time_in_proc_stat(**text);
}

}  // namespace

std::optional<std::uint64_t> start_of_process(ProcessId pid) {
  if (!a_process_number(pid)) return std::nullopt;
  return start_in("/proc/" + std::to_string(pid.number()) + "/stat");
}

RunIdentity this_run() {
  const ProcessId me = this_process();
  return {me, start_of_process(me)};
}

bool process_number_in_use(ProcessId pid) {
  if (!a_process_number(pid)) return false;
  // Signal 0 sends nothing: it only asks whether a process has the number.
  return ::kill(static_cast<pid_t>(pid.number()), 0) == 0 || errno != ESRCH;
}

}  // namespace korvel::files
