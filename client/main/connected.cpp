#include "client/main/connected.h"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include <ostream>

#include "client/commands/passed_over_log.h"
#include "client/connect/connect.h"
#include "client/connect/pins.h"
#include "client/main/banner.h"
#include "client/main/connection_settings.h"
#include "client/main/daemon_token.h"
#include "client/main/logging.h"
#include "client/main/session_profile.h"
#include "client/main/token_node.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "node/node_address.h"
#include "node/reply_wait.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

struct Reached {
  node::NodeConnection connection;
  ReachedNode node;
};

asio::awaitable<Result<Reached>> connect_node(const ConnectionSettings& settings,
                                              const std::string& token, AppContext& context) {
  const Logger& log = context.log;
  const node::ConnectOptions options{settings.tls, context.pins, node::reply_timeout()};
  if (settings.nodes) {
    log.log(LogLevel::info, kMainTarget, "connecting to daemon (multi-node)",
            {{"nodes", log_list(*settings.nodes)}});
    auto connected =
        co_await connect::connect_any_node(*settings.nodes, token, options, context.io.err);
    if (!connected) {
      log.log(LogLevel::error, kMainTarget, "failed to connect to any node",
              {{"error", connected.error().full_text()}});
      co_return std::move(connected).error();
    }
    log.log(LogLevel::info, kMainTarget, "authenticated successfully",
            {{"addr", connected->entry}});
    co_return Reached{std::move(connected->connection),
                      {connected->entry, std::nullopt, connected->entry}};
  }
  const std::string addr = fmt::format("{}:{}", settings.host, settings.port);
  log.log(LogLevel::info, kMainTarget, "connecting to daemon", {{"addr", addr}});
  const node::NodeAddress node = node::node_address(settings.host, settings.port);
  auto connected = co_await connect::connect_to_node(node, token, options, context.io.err);
  if (!connected) {
    log.log(LogLevel::error, kMainTarget, "failed to connect to daemon",
            {{"error", connected.error().full_text()}, {"addr", addr}});
    co_return std::move(connected).error();
  }
  log.log(LogLevel::info, kMainTarget, "authenticated successfully");
  co_return Reached{std::move(*connected), {std::nullopt, settings.host, node.key()}};
}

// A fresh connection for a command that goes on after its first one was closed: the node's
// messages go where the first one's did.
asio::awaitable<Result<node::NodeConnection>> connect_node_again(const ConnectionSettings& settings,
                                                                 const std::string& token,
                                                                 AppContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reached, co_await connect_node(settings, token, context));
  reached.connection.set_passed_over(commands::passed_over_log(command_log(context.log)));
  co_return std::move(reached.connection);
}

}  // namespace

asio::awaitable<Outcome> run_connected(const cli::Cli& cli, AppContext& context,
                                       ConnectedCommand command, TokenSource source) {
  // Started first so that the release lookup overlaps the connection and the command.
  UpdateCheckTask update_check =
      UpdateCheckTask::start(co_await asio::this_coro::executor, context.io.update_check);

  if (auto limit = node::configured_reply_timeout(); !limit) co_return failure(limit.error());
  const auto daemon_socket = daemon_socket_from_env(context.log);
  auto settings = resolve_command_connection_settings(connection_options(cli), daemon_socket);
  if (!settings) co_return failure(settings.error());

  // A found token goes to its own node alone: a session's credential, when the options name
  // another node, gives way to a profile for that node, else the command is refused.
  const ConnectionOptions options = connection_options(cli);
  const auto dialled = [&settings] { return node::node_address(settings->host, settings->port); };
  std::optional<TokenNode> session_token = given_token_node(cli, daemon_socket);
  if (session_token && settings->nodes) session_token.reset();
  const bool session_elsewhere = session_token && session_token->node.key() != dialled().key();
  const std::optional<std::string> given = session_elsewhere ? std::nullopt : cli.token;
  std::optional<std::string> token;
  std::optional<TokenNode> owner;
  if (source == TokenSource::Admin) {
    auto admin = resolve_admin_connection(given, options, *settings);
    if (!admin && !session_elsewhere) co_return failure(admin.error());
    if (admin) {
      token = std::move(admin->token);
      *settings = std::move(admin->settings);
      if (admin->token_node) owner = TokenNode{TokenOwner::local_node, *admin->token_node};
    }
  } else {
    auto chosen = choose_command_token(given, settings->profile_token);
    if (chosen && *chosen) {
      token = std::move((*chosen)->token);
      if ((*chosen)->node) owner = TokenNode{TokenOwner::local_node, std::move(*(*chosen)->node)};
    }
    if (!token && !session_elsewhere) {
      // A session passes the default profile over: when that took the token, the words say so.
      const auto passed_over = passed_over_default_profile(options, daemon_socket);
      print_token_required("this command", context.io.err, chosen ? nullptr : &chosen.error(),
                           passed_over ? &*passed_over : nullptr);
      co_return 1;
    }
  }
  // The session's credential set aside, a token of this machine's node goes on only to that node.
  if (session_elsewhere && (!token || (owner && owner->node.key() != dialled().key()))) {
    owner = session_token;
    token.reset();
  }
  if (owner && !settings->nodes) {
    if (auto checked = check_token_node(*owner, dialled(), options); !checked) {
      co_return failure(checked.error());
    }
  }
  auto reached = co_await connect_node(*settings, *token, context);
  if (!reached) co_return failure(reached.error());
  // The same node again: the --nodes entry that answered, else the host dialled.
  ConnectionSettings again = *settings;
  if (reached->node.list_entry) again.nodes = std::vector<std::string>{*reached->node.list_entry};
  reached->node.connect_again = [&again, &token = *token,
                                 &context]() -> asio::awaitable<Result<node::NodeConnection>> {
    return connect_node_again(again, token, context);
  };
  reached->connection.set_passed_over(commands::passed_over_log(command_log(context.log)));
  print_connected_banner(reached->connection.daemon_version, reached->connection.platform,
                         reached->node.list_entry, context.io.err);

  Outcome outcome = co_await command(reached->connection, reached->node);
  if (!outcome || *outcome != 0) co_return outcome;

  if (auto newer = co_await update_check.join(context.io.update_wait)) {
    context.io.err << update_notice(*newer, build_info::kVersion) << std::flush;
  }
  co_return outcome;
}

}  // namespace korvel::entry
