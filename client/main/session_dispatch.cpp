/*
 * Picks the session commands out of the parsed command and runs them on a connection to the node.
 * One type-based test, session_command, serves both the yes-or-no question and the dispatch, so
 * the two cannot disagree. The dispatch moves its own copy of the command into a callback for
 * run_connected, which flushes the output before it turns the status into an Outcome.
 */
#include "client/main/session_dispatch.h"

#include <ostream>

#include "client/main/connected.h"
#include "client/commands/session_commands.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

std::optional<commands::SessionCommand> session_command(const cli::CliCommand& command) {
  return std::visit(
      [](const auto& value) -> std::optional<commands::SessionCommand> {
        using T = std::decay_t<decltype(value)>;
        // Decided for each alternative at compile time: a command type from which a SessionCommand
        // can be constructed counts as one, with no list to keep here.
        if constexpr (std::is_constructible_v<commands::SessionCommand, const T&>) {
          return commands::SessionCommand(value);
        } else {
          return std::nullopt;
        }
      },
      command);
}

}  // namespace

bool is_session_command(const cli::CliCommand& command) {
  return session_command(command).has_value();
}

asio::awaitable<Outcome> dispatch_session_command(const cli::Cli& cli, AppContext& context) {
  auto command = session_command(cli.command);
  // Tested before run_connected, so a wrong command fails without a connection.
  if (!command) co_return failure(Error{"not a session command"});
  // Built as a named object: GCC 12 destroys temporaries made inside a co_await expression twice.
  ConnectedCommand run = [&context, session = std::move(*command)](
                             connect::NodeConnection& connection,
                             const ReachedNode&) -> asio::awaitable<Outcome> {
    // A local of this coroutine, so it stays alive while the command is suspended.
    const commands::SessionIo io{context.io.out, context.io.err, context.io.in,
                                 context.io.out_is_terminal};
    auto done = co_await commands::run_session_command(session, connection, io);
    context.io.out << std::flush;
    if (!done) co_return failure(done.error());
    co_return 0;
  };
  co_return co_await run_connected(cli, context, std::move(run));
}

}  // namespace korvel::entry
