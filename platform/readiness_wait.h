#pragma once

// A blocking wait for input that its owner's stop ends, for a caller that reads the input itself
// once it has some (a bounded read of a hook's payload) or waits for the stop alone (a pause).
//
// What "has input" is, is the body's: on Linux poll's readable, for any handle. Windows has no
// readiness for an anonymous pipe or a console, so a Windows body waits on the stop beside a look
// of its own: for a pipe, PeekNamedPipe (bytes waiting, or its writer gone, which is the end)
// between short waits on the stop; for a console, its input events, those that are no text (a
// mouse move, a focus change) read and dropped before it says ready; for a file, ready at once.
// A caller that only wants the bytes asks for a read that waits (stream_waits.h: read_waiting),
// which a body gives without a look at readiness first.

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
// failed look is left to the read, which names the failure). A Windows body looks as
// wait_readable does, without waiting.
bool readable_now(files::NativeHandle input);

}  // namespace korvel::platform
