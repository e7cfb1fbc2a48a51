#pragma once

// Where `korvel` starts: the environment is brought into one state, the dispatcher runs to
// completion on one io_context thread, and its outcome becomes the exit status (0 success, 1
// after an error, which is reported on standard error; 2 for a usage error).

#include <string>
#include <vector>

#include "client/main/context.h"

namespace korvel::entry {

// Parses the command line, then runs the command on a fresh io_context and turns its outcome into
// the exit status, reporting an error on `io.err`. Work still pending when async_main completes (an
// unfinished release check) is dropped with the io_context.
int run_command_line(std::vector<std::string> argv, const CommandStreams& io);

// The program, given its arguments as UTF-8 (platform/program_arguments.h): carries the older
// "OLMET_" variables over first (while the process has one thread), then run_command_line on the
// standard streams.
int korvel_main(std::vector<std::string> arguments);

}  // namespace korvel::entry
