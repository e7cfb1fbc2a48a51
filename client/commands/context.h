#pragma once

// What a command's handler is given besides its parsed arguments: the run's input and output,
// and for a command that runs on a node, the authenticated connection and where it leads. The
// command compiler declares each handler with one of the two contexts, as the command's reach
// says (client/commands/gen/handlers_*.h).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "client/commands/claude_processes.h"
#include "client/commands/log_events.h"
#include "core/result/result.h"
#include "node/deadline.h"
#include "node/node_connection.h"

namespace korvel::tool_framework {
struct Endpoint;
}
namespace korvel::scope {
class CommandScope;
}

namespace korvel::commands {

// Yields the version of a newer release, or none (failures included).
using UpdateCheck = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// How long a successful connected command waits for the release check before it ends without a
// notice.
inline constexpr std::chrono::milliseconds kUpdateCheckWait{3000};

// Where a run reads and writes, set by the program entry; tests put string streams, a release
// check and a process list of their own here.
struct CommandStreams {
  std::ostream& out;  // command results
  std::ostream& err;  // warnings, notices, the connection banner, progress, log events
  std::istream& in;   // answers to the few questions a command asks
  // Whether `out` is a terminal, where a node's content is made safe before it is written.
  bool out_is_terminal = false;
  UpdateCheck update_check{};
  std::chrono::milliseconds update_wait = kUpdateCheckWait;
  // How long each reply of a node is awaited.
  std::chrono::milliseconds reply_timeout = node::reply_timeout();
  // The Claude processes `adopt` offers when --pid is not given.
  std::function<std::vector<ClaudeProcess>()> list_processes = list_claude_processes;
  // Whether escapes written to `out` (a repainted history's reset and modes) and to `err` (the
  // log's colours) are shown: the console's answer at the start (platform/terminal.h).
  bool out_takes_escapes = false;
  bool err_takes_escapes = false;
  // Whether `err` is a terminal, where a question's line is ended when no answer's echo ended it.
  bool err_is_terminal = false;
  // Whether `in` is a terminal, where the user may type while a stream runs.
  bool in_is_terminal = false;
};

// What a running command is handed: its streams and the scope (client/scope/command_scope.h) that
// every wait, stream, loop and prompt of the command belongs to. The entry makes the scope of each
// command; tests make theirs through client/scope/scopes_for_tests.h.
struct CommandIo : CommandStreams {
  scope::CommandScope& scope;
};

// A connection of the command's own to the node it reached, opened and authenticated anew.
using ConnectAgain = std::function<boost::asio::awaitable<Result<node::NodeConnection>>()>;

// What a command learns about the node it reached.
struct ReachedNode {
  std::optional<std::string> list_entry;  // the --nodes entry that answered
  std::optional<std::string> host;        // the host dialled, when no node list was used
  std::string address;                    // how the node is named to the user ("host:port")
  // For a command that goes on after a wait that ran out closed its connection; empty where a
  // handler is run on its own.
  ConnectAgain connect_again{};
};

// A command that runs on this machine alone. Its settings files are found through the
// environment (settings/config_dir.h).
struct LocalContext {
  CommandIo& io;
  // The node of the user's own session or machine (the options, the session's socket, the local
  // node's access file), for the local commands that go on to a node when they can reach one
  // (doctor, tool call); empty when a handler is run on its own.
  std::function<Result<tool_framework::Endpoint>()> settings_endpoint{};
};

// A command that runs on a node: the connection is open and authenticated.
struct ConnectedContext {
  CommandIo& io;
  node::NodeConnection& node;
  const ReachedNode& reached;
  // The run's log, for the events of a command; empty when a handler is run on its own.
  LogEvents log{};
};

// A command that reaches the node on its own, as often as it needs (the tool servers, one
// connection per call, and the report commands): the node's address and token are resolved once
// before it starts.
struct EndpointContext {
  CommandIo& io;
  const tool_framework::Endpoint& endpoint;
  LogEvents log;  // the run's log, for a server's events
  // For the agent hooks, which often have nothing to report: fills `endpoint` when the command
  // first needs the node, and ends the process when no token can be found. Empty where the
  // endpoint was resolved before the command started.
  std::function<void()> require_endpoint{};
};

}  // namespace korvel::commands
