#pragma once

// The cluster as the connected node sees it, and the node's configuration, as every part of the
// command line that needs them asks for them. `Context` is where the request is asked from and
// `options` its wait's (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/cluster.h"
#include "protocol/messages.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::ClusterStatus> cluster_status(Context& context, Options... options) {
  const ClientMessage::ClusterStatus request{};
  co_return co_await node::ask(context, request, options...);
}

template <class Context, class... Options>
node::Asked<ClientMessage::GetClusterConfig> cluster_config(Context& context, Options... options) {
  const ClientMessage::GetClusterConfig request{};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
