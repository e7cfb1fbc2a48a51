// `korvel factory users add|install|sign-in`: a factory user made on a node, its agent's command
// line installed for it, and how the person signs it in.

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <ostream>

#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/cli_print.h"
#include "client/factory/names.h"
#include "client/factory/node_selection.h"
#include "client/scope/command_scope.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/factory.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using C = ClientMessage;

namespace {

// The parser returns an optional, so a value is needed for the case without a match. A name that
// does not parse would come out as Claude, so callers must pass names the option's reader has
// already accepted.
proto::AgentProvider provider_of(const std::string& name) {
  // The option's reader gave one of the four names.
  auto provider = factory::parse_agent_provider(name);
  return provider ? *provider : proto::AgentProvider::Claude;
}

// The named node, else the connected one.
asio::awaitable<Result<json::Uuid>> chosen_node(ConnectedContext& context,
                                                const std::optional<std::string>& node) {
  // The cluster status is needed in both cases: the connected node's id is read from it, and a
  // given name is looked up in it.
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  if (!node) co_return cluster.node_id;
  co_return factory::resolve_cluster_node_by_name(cluster, *node);
}

}  // namespace

// The name is checked before the node is contacted. The request carries it as typed, while the
// hint for the next step prints the form that factory_user_name_from returned.
asio::awaitable<Status<>> run(const f::UsersAdd& args, ConnectedContext& context) {
  const auto user = factory::factory_user_name_from(args.name);
  if (!user) {
    co_return Error{
        fmt::format("'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes",
                    one_line_text(args.name))};
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await chosen_node(context, args.node));
  const ClientMessage request{C::CreateFactoryUser{node, args.name, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message) << "\nNext: korvel factory users sign-in " << *user
                 << '\n';
  co_return Unit{};
}

// Resolves the user and the node before announcing anything, so the notice appears only when the
// request is about to be sent.
asio::awaitable<Status<>> run(const f::UsersInstall& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto user, factory::resolve_factory_user_name(args.user));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await chosen_node(context, args.node));
  const proto::AgentProvider provider = provider_of(args.provider);
  // Goes to standard error so that standard output holds just the result, and is flushed because
  // the wait that follows can be long.
  context.io.err << "Installing " << factory::agent_provider_label(provider) << " for " << user
                 << "; this can take a few minutes.\n"
                 << std::flush;
  const ClientMessage request{C::InstallFactoryUserCli{node, user, provider, new_cli_request_id()}};
  // Replaces the usual reply deadline with 30 minutes, which the cast turns into 1800000
  // milliseconds; with the default, a slow installation could be reported as a timeout while the
  // node is still working.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto message, co_await send_factory_action(
                        context, request,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kCliInstallWait)));
  context.io.out << one_line_text(message) << '\n';
  co_return Unit{};
}

// Needs no connection: it takes a LocalContext, is an ordinary function and not a coroutine, and
// therefore uses the macro without co_return. It prints instructions for the person and does not
// sign anyone in.
Status<> run(const f::UsersSignIn& args, LocalContext& context) {
  KORVEL_ASSIGN_OR_RETURN(auto user, factory::resolve_factory_user_name(args.user));
  context.io.out << factory::factory_user_sign_in_text(user, provider_of(args.provider));
  return Unit{};
}

}  // namespace korvel::commands
