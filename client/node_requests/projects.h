#pragma once

// The node's projects and its GitHub accounts, as every part of the command line that needs them
// asks for them. `Context` is where the request is asked from and `options` its wait's
// (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/github.h"
#include "protocol/messages.h"
#include "protocol/projects.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::ListProjects> list_projects(Context& context, Options... options) {
  const ClientMessage::ListProjects request{};
  co_return co_await node::ask(context, request, options...);
}

template <class Context, class... Options>
node::Asked<ClientMessage::ListGithubAccounts> github_accounts(Context& context,
                                                               Options... options) {
  const ClientMessage::ListGithubAccounts request{};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
