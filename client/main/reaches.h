#pragma once

// The three reaches a command can take, as its declaration names them; the generated dispatch
// (client/main/gen/dispatch*.cpp) sends each parsed command down its own:
// - local: the handler runs on this machine alone;
// - connected: the node is resolved and reached first (client/main/connected.h), then the
//   handler runs on the connection;
// - unavailable: the command says it is not part of this build (client/main/not_available.h).
// Either handler's output is flushed when it ends; its error becomes the program's error.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "client/cli/cli.h"
#include "client/commands/context.h"
#include "client/main/connected.h"
#include "client/main/context.h"
#include "client/main/error_report.h"
#include "client/main/not_available.h"
#include "core/result/result.h"

namespace korvel::entry {

commands::LocalContext local_context(const cli::Cli& cli, AppContext& context);

// What a local handler's status means for the program.
Outcome local_outcome(const Status<>& done, AppContext& context);

using ConnectedHandler =
    std::function<boost::asio::awaitable<Status<>>(commands::ConnectedContext& node)>;

boost::asio::awaitable<Outcome> connected_reach(const cli::Cli& cli, AppContext& context,
                                                ConnectedHandler handler,
                                                TokenSource source = TokenSource::Command);

using EndpointHandler =
    std::function<boost::asio::awaitable<Status<>>(commands::EndpointContext& node)>;

// Where an endpoint command's token may come from: the token options, then the local node's
// configuration; or, for a server an agent session starts, only what that session passed.
// An agent hook takes the local sources too, but only once it has something to send: a hook with
// nothing to report succeeds without a token.
enum class EndpointToken { Local, Session, Settings, Hook };

// An endpoint command as its declaration gives it: the name its texts use and its token source.
struct EndpointReach {
  std::string_view name;
  EndpointToken token = EndpointToken::Local;
};

// Resolves the node's address and token once, then runs the handler; without a token the command
// ends with the text its token source gives.
boost::asio::awaitable<Outcome> endpoint_reach(const cli::Cli& cli, AppContext& context,
                                               const EndpointReach& reach, EndpointHandler handler);

}  // namespace korvel::entry
