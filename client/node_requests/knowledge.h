#pragma once

// A request about the knowledge base (lessons and their proposals), as the command line and the
// tools ask it: its reply, the node's `knowledge_error` failing with its message. `Context` is
// where the request is asked from and `options` its wait's (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/result/result.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/knowledge.h"
#include "protocol/messages.h"

namespace korvel::node_requests {

template <class Request, class Context, class... Options>
boost::asio::awaitable<Result<node::DeclaredAnswer<Request>>> ask_knowledge(Context& context,
                                                                            const Request& request,
                                                                            Options... options) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await node::ask(context, request, options...));
  if (!answer) co_return Error{std::move(answer.error().message)};
  co_return std::move(*answer);
}

}  // namespace korvel::node_requests
