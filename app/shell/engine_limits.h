#pragma once

// The account's limits under which a window's web engine cannot start, or cannot start another
// process, said before the engine meets them: its script runtime reserves its address space by
// the gigabyte as it loads, and aborts the program when it cannot (6 GiB failed, 6.5 GiB ran), and
// each window's page process is started with some tens of descriptors of the program's open at
// once, past which GLib's start of it aborts. Refused in words first; what no check foresees
// ends in words all the same (app/lifetime/fatal_signal_end.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/end_events.h"

namespace korvel::app {

// At most this much address space, and the engine's load aborts.
inline constexpr std::uint64_t kEngineAddressSpaceBytes = std::uint64_t{6} << 30;
// Descriptors free for another window: its page process's start holds about 15 at once, and the
// window keeps about 6 (under 64 open files a second torn-out window opened, with 21 left, and
// the third, with 15, aborted the program).
inline constexpr std::size_t kDescriptorsForAWindow = 18;

// Why a window's start under `limits` opens no window; none when it may.
std::optional<std::string> engine_start_refusal(const platform::AccountLimits& limits);
// Why another window is not opened, with `open` descriptors of the limit `open_files` held now;
// none when it may.
std::optional<std::string> another_window_refusal(std::optional<std::uint64_t> open_files,
                                                  std::uint64_t open);
// The same for the process now; a limit too high to count against refuses nothing.
std::optional<std::string> another_window_refusal_now();

// Below this a limit of the account's memory is near what a window's start takes (its libraries
// and the engine's threads' stacks take some hundreds of MiB of data segment as it starts).
inline constexpr std::uint64_t kNearMemoryBytes = std::uint64_t{16} << 30;
// The account's limits of memory that are near (the data segment, the address space), in words
// ("256 MiB of data segment (ulimit -d)"), joined by ", "; empty when none is.
std::string memory_limits_near(const platform::AccountLimits& limits);

}  // namespace korvel::app
