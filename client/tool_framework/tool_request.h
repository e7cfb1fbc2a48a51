#pragma once

// The request step of the tool handlers: one request on the call's connection to the server's
// node (opened at the call's first request; a fresh one outside a tool call), and the first
// reply of an awaited kind; `ask(endpoint, request)` hands back the reply the request declares.
// The node's `error` fails with its message, `unsupported_request` with "error: {message}"; every
// other message is dropped. The wait is bounded by the reply deadline, so a silent node fails the
// call and the server goes on.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "node/ask.h"
#include "node/reply_wait.h"
#include "protocol/messages.h"

namespace korvel::tool_framework {

using node::ask;

boost::asio::awaitable<Result<ServerMessage>> ask_node(const Endpoint& endpoint,
                                                       const ClientMessage& request,
                                                       const node::Accepts& accepts);

// As above, the reply waited for within `timeout` in place of the reply deadline:
// `ask(endpoint, request, timeout)`.
boost::asio::awaitable<Result<ServerMessage>> ask_node(const Endpoint& endpoint,
                                                       const ClientMessage& request,
                                                       const node::Accepts& accepts,
                                                       std::chrono::milliseconds timeout);

// A new random (version 4) UUID, for the requests whose replies carry it back.
json::Uuid new_request_id();

}  // namespace korvel::tool_framework
