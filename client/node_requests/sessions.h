#pragma once

// The node's sessions and agents, as every part of the command line that needs them asks for
// them. `Context` is where the request is asked from and `options` its wait's (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/agents.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::ListSessions> list_sessions(Context& context, Options... options) {
  const ClientMessage::ListSessions request{};
  co_return co_await node::ask(context, request, options...);
}

template <class Context, class... Options>
node::Asked<ClientMessage::ListAgents> list_agents(Context& context, Options... options) {
  const ClientMessage::ListAgents request{};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
