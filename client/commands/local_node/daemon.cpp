/*
 * Answers the daemon subcommands and the version command. The local ones pass their streams to the
 * install functions and need no connection to a node. Linking is the exception: it runs on an open
 * connection, checks the cloud address, has the node sign a claim, and prints a link built from
 * both.
 */
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/gen/handlers_local_node.h"
#include "client/commands/local_node/node_link.h"
#include "client/install/daemon_control.h"
#include "client/scope/blocking_steps.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/cluster.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;

Status<> run(const cli::daemon::GetToken&, LocalContext& context) {
  return install::run_daemon_get_token(context.io.out, context.io.err);
}

Status<> run(const cli::daemon::GetConfig&, LocalContext& context) {
  return install::run_daemon_get_config(context.io.out);
}

Status<> run(const cli::daemon::Status& status, LocalContext& context) {
  return install::run_daemon_status(status.json, *scope::service_backend(context.io.scope),
                                    context.io.out);
}

Status<> run(const cli::commands::Version&, LocalContext& context) {
  install::run_version_command(context.io.out);
  return Unit{};
}

asio::awaitable<Status<>> run(const cli::daemon::Link& args, ConnectedContext& context) {
  // The connection is open before the address is looked at, as the node must answer first.
  KORVEL_CO_ASSIGN_OR_RETURN(auto base,
                             validate_cloud_base_url(args.cloud, product::kCloudBaseUrl));
  // The claim is asked for account "*", so it is tied to no single account, which is why the text
  // below tells the user to guard the link.
  const ClientMessage::SignNodeClaim request{"*", args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& claim = reply;
  // The claim must carry the same account that was asked for. This check has to stay ahead of the
  // printing, as a printed link can already be used.
  if (claim.account != "*") {
    co_return Error{"the node signed a claim for another account; refusing to print it"};
  }
  // The link goes alone to the output and the explanation to the error stream, so a script
  // capturing the output gets just the link. The flush puts it out before the explanation is
  // written.
  context.io.out << build_node_link_url(base, claim) << '\n' << std::flush;
  // Shortened for reading only; the link carries the full id. An id under 12 characters is shown
  // whole, as `substr` stops at the end.
  const std::string short_id = claim.endpoint_id.substr(0, 12);
  context.io.err << "Open this link in a browser signed in to your Korvel account to link node "
                 << one_line_text(claim.node_name) << " (" << one_line_text(short_id)
                 << ") for web access.\n"
                 << "It expires in 10 minutes. Anyone holding it can link this node to their "
                    "account for web relay access, so treat it like a password.\n";
  co_return Unit{};
}

}  // namespace korvel::commands
