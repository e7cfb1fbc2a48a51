#pragma once

// The node's tasks, as every part of the command line that needs them asks for them. `Context` is
// where the request is asked from and `options` its wait's (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/messages.h"
#include "protocol/tasks.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::ListTasks> list_tasks(Context& context, Options... options) {
  const ClientMessage::ListTasks request{};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
