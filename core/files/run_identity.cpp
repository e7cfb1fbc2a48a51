#include "core/files/run_identity.h"

#include <fmt/format.h>

#include <charconv>

namespace korvel::files {

namespace {

// The decimal number that is the whole of `digits`; none for anything else (a sign, a blank, a
// number past 64 bits), none of which the reader of an unsigned number takes.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::string run_text(const RunIdentity& run) {
  if (!run.start) return std::to_string(run.pid.number());
  return fmt::format("{}-{}", run.pid.number(), *run.start);
}

std::optional<RunIdentity> run_of_text(std::string_view text) {
  const std::size_t dash = text.find('-');
  const auto pid = decimal(text.substr(0, dash));
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  RunIdentity run{ProcessId(static_cast<std::int64_t>(*pid)), std::nullopt};
  if (dash == std::string_view::npos) return run;
  run.start = decimal(text.substr(dash + 1));
  if (!run.start) return std::nullopt;
  return run;
}

bool run_has_ended(const RunIdentity& run) {
  if (!run.pid.valid()) return true;
  const std::optional<std::uint64_t> now = start_of_process(run.pid);
  if (run.start) return !now || *now != *run.start;
  // The id alone: a process the system does not tell of (another account's) still runs.
  return !now && !process_number_in_use(run.pid);
}

}  // namespace korvel::files
