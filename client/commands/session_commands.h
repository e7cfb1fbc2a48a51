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
// A command returns success or the error it ended with; the caller prints the error as the
// program prints failures and exits with status 1, or exits with status 0 on success. A node's
// `error` reply ends a command with "error: {message}" and prints nothing on `out`.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <variant>
#include <vector>

#include "client/cli/cli.h"
#include "client/commands/claude_processes.h"
#include "client/connect/node_connection.h"
#include "util/result.h"

namespace korvel::commands {

// The shell `open` asks for when --shell is not given. The node, not this machine, runs it.
inline constexpr std::string_view kDefaultTerminalShell = "powershell.exe";

struct SessionIo {
  std::ostream& out;
  std::ostream& err;
  // Where `adopt` without --pid reads the user's choice.
  std::istream& in;
  // Whether `out` is a terminal (is_terminal(std::cout) for the program), so that a history
  // repaint of the output stream may reset it.
  bool out_is_terminal = false;
  // How long each reply is awaited.
  std::chrono::milliseconds reply_timeout = connect::reply_timeout();
  // The Claude processes `adopt` offers when --pid is not given.
  std::function<std::vector<ClaudeProcess>()> list_processes = list_claude_processes;
};

using SessionCommand =
    std::variant<cli::commands::New, cli::commands::Ls, cli::commands::Send, cli::commands::Attach,
                 cli::commands::Kill, cli::commands::Adopt, cli::commands::Open, cli::commands::Tag,
                 cli::commands::Export>;

// Runs one of the nine commands; the program's dispatch calls this with the parsed command.
boost::asio::awaitable<Status<>> run_session_command(const SessionCommand& command,
                                                     connect::NodeConnection& node,
                                                     const SessionIo& io);

// The commands one by one, as run_session_command runs them.
boost::asio::awaitable<Status<>> run_new(const cli::commands::New& args,
                                         connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_ls(const cli::commands::Ls& args,
                                        connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_send(const cli::commands::Send& args,
                                          connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_attach(const cli::commands::Attach& args,
                                            connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_kill(const cli::commands::Kill& args,
                                          connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_adopt(const cli::commands::Adopt& args,
                                           connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_open(const cli::commands::Open& args,
                                          connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_tag(const cli::commands::Tag& args,
                                         connect::NodeConnection& node, const SessionIo& io);
boost::asio::awaitable<Status<>> run_export(const cli::commands::Export& args,
                                            connect::NodeConnection& node, const SessionIo& io);

}  // namespace korvel::commands
