#include "core/files/run_temporary.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace korvel::files {

namespace {

constexpr std::size_t kHexDigits = 32;

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string run_temporary_name(std::string_view prefix, std::string_view random_hex,
                               std::string_view suffix) {
  return fmt::format("{}{}.{}{}", prefix, this_process().number(), random_hex, suffix);
}

std::string run_claim_name(std::string_view prefix, std::string_view random_hex,
                           std::string_view suffix) {
  const RunIdentity run = this_run();
  return fmt::format("{}{}-{}.{}{}", prefix, run.pid.number(), run.started, random_hex, suffix);
}

std::optional<RunIdentity> run_of_claim(std::string_view name, std::string_view prefix,
                                        std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  if (name.size() < kHexDigits + 4 || name[name.size() - kHexDigits - 1] != '.') {
    return std::nullopt;
  }
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), is_lower_hex)) return std::nullopt;
  const std::string_view identity = name.substr(0, name.size() - kHexDigits - 1);
  const auto dash = identity.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::int64_t pid = 0;
  std::uint64_t started = 0;
  const std::string_view pid_digits = identity.substr(0, dash);
  const std::string_view start_digits = identity.substr(dash + 1);
  const auto [pid_end, pid_error] =
      std::from_chars(pid_digits.data(), pid_digits.data() + pid_digits.size(), pid);
  const auto [start_end, start_error] =
      std::from_chars(start_digits.data(), start_digits.data() + start_digits.size(), started);
  if (pid_error != std::errc() || pid_end != pid_digits.data() + pid_digits.size() || pid <= 0 ||
      start_error != std::errc() || start_end != start_digits.data() + start_digits.size() ||
      start_digits.empty()) {
    return std::nullopt;
  }
  return RunIdentity{ProcessId(pid), started};
}

RunIdentity this_run() {
  return RunIdentity{this_process(), process_start_time(this_process()).value_or(0)};
}

bool run_has_ended(const RunIdentity& run) {
  if (run_has_ended(run.pid)) return true;
  if (run.started == 0) return false;
  const auto started = process_start_time(run.pid);
  return started && *started != run.started;
}

std::optional<ProcessId> run_of_temporary(std::string_view name, std::string_view prefix,
                                          std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  if (name.size() < kHexDigits + 2 || name[name.size() - kHexDigits - 1] != '.') {
    return std::nullopt;
  }
  const std::string_view hex = name.substr(name.size() - kHexDigits);
  if (!std::all_of(hex.begin(), hex.end(), is_lower_hex)) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - kHexDigits - 1);
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return ProcessId(pid);
}

}  // namespace korvel::files
