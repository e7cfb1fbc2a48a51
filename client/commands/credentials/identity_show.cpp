#include "client/commands/credentials/identity_show.h"

#include <fmt/format.h>

#include <ostream>

#include "client/commands/command_steps.h"
#include "client/node_requests/cluster.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "identity/identity.h"
#include "protocol/cluster.h"
#include "protocol/connection.h"

namespace korvel::commands {

namespace asio = boost::asio;

Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id) {
  auto key = identity::parse_node_identity_hex(identity);
  if (!key) {
    return with_context(
        fmt::format("the node reported an invalid identity `{}`", one_line_text(identity)),
        key.error());
  }
  // A valid identity is hex already; the node id is the node's to choose.
  return fmt::format("Identity:    {}\nFingerprint: {}\nNode id:     {}\n", identity,
                     identity::identity_fingerprint(*key), one_line_text(node_id));
}

// Asks for the cluster configuration, whose `cluster_config` reply carries the node's identity.
asio::awaitable<Status<>> run(const cli::identity::Show&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_config(context));
  const auto& config = reply;
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, identity_show_text(config.identity, config.node_id));
  context.io.out << text;
  co_return Unit{};
}

}  // namespace korvel::commands
