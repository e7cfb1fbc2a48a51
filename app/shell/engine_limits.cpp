/*
 * Turns the account's limits into answers for the user: a refusal comes back as its text, and an
 * empty optional lets the start or the window go ahead. The decisions work only from the figures
 * handed in; another_window_refusal_now reads the process's own and passes them on. A limit that
 * is absent refuses nothing.
 */
#include "app/shell/engine_limits.h"

#include <string_view>

namespace korvel::app {
namespace {

// Above this the descriptors are not counted (each number is asked): a limit that high leaves
// room for every window the shell opens.
constexpr std::uint64_t kMostCounted = 4096;

// Whole MiB, rounded down: 1.5 MiB reads "1 MiB".
std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

std::optional<std::string> engine_start_refusal(const platform::AccountLimits& limits) {
  // The bound itself is refused: exactly 6 GiB gives the text, one byte more passes.
  if (!limits.address_space_bytes || *limits.address_space_bytes > kEngineAddressSpaceBytes) {
    return std::nullopt;
  }
  return "the account's address space is limited to " + mib(*limits.address_space_bytes) +
         " (ulimit -v), and the web engine reserves more than " + mib(kEngineAddressSpaceBytes) +
         " as it loads; no window is opened (raise the limit, or start with --headless)";
}

std::optional<std::string> another_window_refusal(std::optional<std::uint64_t> open_files,
                                                  std::uint64_t open) {
  if (!open_files) return std::nullopt;
  // Held at zero when more are open than the limit allows, as the unsigned difference would wrap
  // to a huge number and let the window through. With a limit of 64, 46 open leave 18 and pass; 47
  // leave 17 and are refused.
  const std::uint64_t left = *open_files > open ? *open_files - open : 0;
  if (left >= kDescriptorsForAWindow) return std::nullopt;
  return "too many open files to open this window: the account's limit of " +
         std::to_string(*open_files) + " open files (ulimit -n) leaves " + std::to_string(left) +
         ", and a window's web engine needs " + std::to_string(kDescriptorsForAWindow) +
         " (close some windows, or raise the limit)";
}

std::string memory_limits_near(const platform::AccountLimits& limits) {
  std::string named;
  const auto add = [&named](std::optional<std::uint64_t> bytes, std::string_view what) {
    if (!bytes || *bytes >= kNearMemoryBytes) return;
    named += (named.empty() ? "" : ", ") + mib(*bytes) + " of " + std::string(what);
  };
  add(limits.data_segment_bytes, "data segment (ulimit -d)");
  add(limits.address_space_bytes, "address space (ulimit -v)");
  return named;
}

std::optional<std::string> another_window_refusal_now() {
  const platform::AccountLimits limits = platform::account_limits();
  // A limit of exactly kMostCounted is still counted.
  if (!limits.open_files || *limits.open_files > kMostCounted) return std::nullopt;
  return another_window_refusal(limits.open_files,
                                platform::open_descriptors_at_fault(*limits.open_files));
}

}  // namespace korvel::app
