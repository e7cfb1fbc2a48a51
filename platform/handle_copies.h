#pragma once

// Handles of the program's own for what another handle refers to, so that a watch on an event
// loop can hold and close its own, and the one question such a watch of an output asks.

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"
#include "platform/terminal.h"

namespace korvel::platform {

// A handle of its own for what `handle` refers to, not passed on to programs started from here.
Result<files::UniqueFd, files::SystemError> copy_handle(files::NativeHandle handle);
// A handle of its own for what `stop` watches, not passed on to programs started from here; not
// valid for a stop that never stops, or when the system gave none.
files::UniqueFd copy_stop(files::StopToken stop);
// The same, for one of the program's standard streams.
files::UniqueFd copy_standard_stream(StandardStream stream);
// Whether the reader of `output` went away (or the output failed), asked without waiting. Linux
// asks the handle's state; Windows looks at a pipe (a broken one's reader is gone), and any other
// handle (a console, a file) has no reader to lose.
bool output_reader_gone(files::NativeHandle output);

}  // namespace korvel::platform
