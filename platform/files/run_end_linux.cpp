// The door's questions whether a run has ended and when a process started, answered by the
// system's process table: their bodies live with the platform's, under the door's declarations
// (core/files/run_temporary.h), since the door sits below platform/ and may not include it.

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <string>

#include "core/files/file_uses.h"
#include "core/files/process_stat_linux.h"
#include "core/files/run_temporary.h"
#include "core/files/whole_read.h"

namespace korvel::files {

bool run_has_ended(ProcessId run) {
  // A number no single process has (0 and -n name groups to kill) is no run that goes on.
  if (!run.valid() || run.number() > std::numeric_limits<pid_t>::max()) return true;
  // Signal 0 sends nothing: it only asks whether the process is there.
  return ::kill(static_cast<pid_t>(run.number()), 0) != 0 && errno == ESRCH;
}

std::optional<std::uint64_t> detail::start_time_in_proc_stat(std::string_view stat) {
  // The name is in parentheses and may hold blanks and parentheses itself: the fields are
  // counted from its end.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (the state) to 21 come before it.
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::string_view value = rest.substr(0, rest.find(' '));
    if (field == 22) {
      std::uint64_t ticks = 0;
      auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), ticks);
      if (ec != std::errc{} || at != value.data() + value.size()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(value.size());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> process_start_time(ProcessId pid) {
  if (!pid.valid() || pid.number() > std::numeric_limits<pid_t>::max()) return std::nullopt;
  auto text =
      read_whole_file(std::filesystem::path("/proc") / std::to_string(pid.number()) / "stat",
                      uses::kProcessTableFile, ReadBytes::as_they_are);
  if (!text || !*text) return std::nullopt;
  return detail::start_time_in_proc_stat(**text);
}

}  // namespace korvel::files
