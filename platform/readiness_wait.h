#pragma once

// A blocking wait for input that its owner's stop ends.

#include <chrono>
#include <optional>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

enum class Readiness { ready, stopped, timed_out };

// Waits until `input` has something for a read (input, its end or its failure), `stop` is ready
// or `until` passes (none: no bound); an `input` that is not valid waits for the stop alone. A
// stop ready with the input is `stopped`.
Result<Readiness, files::SystemError> wait_readable(
    files::NativeHandle input, files::StopToken stop,
    std::optional<std::chrono::steady_clock::time_point> until);

// Whether a read of `input` would not wait now: it has input, its end or a failure to give (a
// failed look is left to the read, which names the failure).
bool readable_now(files::NativeHandle input);

}  // namespace korvel::platform
