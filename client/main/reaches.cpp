/*
 * Turns what a handler returns into the program's Outcome: standard output is flushed first, then
 * a failed status becomes an error and success becomes 0. A local command gets a context that
 * looks for the node only on demand. A connected one has its handler wrapped and passed to
 * run_connected, which supplies the connection.
 */
#include "client/main/reaches.h"

#include <ostream>

#include "client/connect/pins.h"
#include "client/main/local_endpoint.h"

namespace korvel::entry {

namespace asio = boost::asio;

commands::LocalContext local_context(const cli::Cli& cli, AppContext& context) {
  commands::LocalContext local{context.io};
  // Both captures are references, so cli and context must outlive the returned context; nothing is
  // resolved until a handler calls this.
  local.settings_endpoint = [&cli, &context] { return local_settings_endpoint(cli, context); };
  return local;
}

Outcome local_outcome(const Status<>& done, AppContext& context) {
  context.io.out << std::flush;
  if (!done) return command_failure(done.error(), context);
  return 0;
}

Outcome command_failure(const Error& error, AppContext& context) {
  // A missing local token is printed here as one plain line and ends with status 1, without going
  // through failure().
  if (error.is(connect::LocalDaemonFailure::no_token)) {
    context.io.err << "error: " << error.message << '\n' << std::flush;
    return 1;
  }
  return failure(error);
}

asio::awaitable<Outcome> connected_reach(const cli::Cli& cli, AppContext& context,
                                         ConnectedHandler handler, TokenSource source) {
  // Built as a named object: GCC 12 destroys temporaries made inside a co_await expression twice.
  ConnectedCommand run = [&context, handler = std::move(handler)](
                             node::NodeConnection& connection,
                             const ReachedNode& reached) -> asio::awaitable<Outcome> {
    commands::ConnectedContext node{context.io, connection, reached, command_log(context.log)};
    auto done = co_await handler(node);
    context.io.out << std::flush;
    if (!done) co_return failure(done.error());
    co_return 0;
  };
  co_return co_await run_connected(cli, context, std::move(run), source);
}

}  // namespace korvel::entry
