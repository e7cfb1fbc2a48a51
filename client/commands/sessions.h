#pragma once

// The commands that act on one session of the connected node: new, ls, send, attach, kill,
// adopt, open, tag and export.
//
// Each runs on a connection that is already authenticated, sends one request (open sends two),
// waits for its reply by kind (bounded by the reply time limit), prints the result and returns.
// `send` without --detach, `attach` and `open` then hand the connection to the output stream
// (client/commands/session_stream.h), which runs until the session completes or the connection
// ends. Results go to `out`; progress lines of the streaming commands go to `err`.
//
// A handler returns success or the error it ended with; the program prints the error as it prints
// failures and exits with status 1, or exits with status 0 on success. A node's
// `error` reply ends a command with "error: {message}" and prints nothing on `out`.

#include <string_view>

#include "client/commands/gen/handlers_sessions.h"

namespace korvel::commands {

// The shell `open` asks for when --shell is not given. The node, not this machine, runs it.
inline constexpr std::string_view kDefaultTerminalShell = "powershell.exe";

}  // namespace korvel::commands
