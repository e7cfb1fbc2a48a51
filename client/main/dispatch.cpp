#include "client/main/dispatch.h"

#include <ostream>

#include "client/main/connected.h"
#include "client/main/identity_show.h"
#include "client/main/local_commands.h"
#include "client/main/machine_commands.h"
#include "client/main/not_available.h"
#include "client/main/session_dispatch.h"
#include "client/main/tool_servers.h"

namespace korvel::entry {

namespace asio = boost::asio;
namespace cmd = cli::commands;

asio::awaitable<Outcome> dispatch_command(const cli::Cli& cli, AppContext& context) {
  if (auto* profile = std::get_if<cmd::Profile>(&cli.command)) {
    co_return run_profile(profile->command, context);
  }
  if (auto* identity = std::get_if<cmd::Identity>(&cli.command)) {
    if (!std::holds_alternative<cli::identity::Show>(identity->command)) {
      co_return run_identity_local(identity->command, context);
    }
    co_return co_await run_connected(cli, context,
                                     [&context](connect::NodeConnection& connection,
                                                const ReachedNode&) -> asio::awaitable<Outcome> {
                                       auto shown = co_await show_node_identity(
                                           connection, context.io.out, context.io.err);
                                       context.io.out << std::flush;
                                       if (!shown) co_return failure(shown.error());
                                       co_return 0;
                                     });
  }
  if (is_machine_command(cli.command)) co_return co_await dispatch_machine_command(cli, context);
  if (is_session_command(cli.command)) co_return co_await dispatch_session_command(cli, context);
  if (is_tool_server_command(cli.command)) {
    co_return co_await dispatch_tool_server_command(cli, context);
  }
  co_return not_available(cli.command, context);
}

}  // namespace korvel::entry
