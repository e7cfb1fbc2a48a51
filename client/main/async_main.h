#pragma once

// The body of `korvel`: sets up logging, parses the command line, applies the two global checks
// (a token typed on the command line, the expected node identity) and dispatches the command.

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <vector>

#include "client/cli/gen/invocation.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

inline constexpr std::string_view kTokenOnCommandLineWarning =
    "warning: other local users can read a --token value in the process list; set KORVEL_TOKEN "
    "or use a saved profile instead";

// `argv` is the whole command line, the program's path first. Help, version and usage errors end
// here with the parser's text and status (0, or 2 for a usage error). Never prints the final
// error itself: that is the program entry's job.
boost::asio::awaitable<Outcome> async_main(std::vector<std::string> argv, CommandIo io);

// The parse alone, before any runtime exists: the invocation, or the status the program ends
// with once the parser's text (help, version, a usage error) is written.
Result<cli::Cli, int> parse_command_line(std::span<const std::string> argv,
                                         const CommandStreams& io);

// Everything after the parse.
boost::asio::awaitable<Outcome> run_parsed(cli::Cli cli, CommandIo io);

}  // namespace korvel::entry
