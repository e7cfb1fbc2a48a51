#pragma once

// What run_program's rules take of the system, beside the doors they are written on: a pipe for
// a child's output and a look at a stop.

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

// A pipe a child writes its output to: the read end this program's alone (no child gets it),
// read through platform/stream_waits.h; the write end blocking as a program expects of its
// output, handed to the child as one of its declared streams and closed here once it started.
struct OutputPipe {
  files::UniqueFd read;
  files::UniqueFd write;
};
Result<OutputPipe, files::SystemError> output_pipe();

// Whether `stop` is ready now; never for a stop that cannot stop.
bool stop_is_ready(files::StopToken stop);

}  // namespace korvel::platform
