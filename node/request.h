#pragma once

// The request step of every command that asks a node something: send the request, then wait for
// its reply (the first message `accepts` holds for) or the node's `error`, within the reply
// deadline for the whole wait. Notices met on the way are printed on `err`.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <iosfwd>

#include "core/result.h"
#include "node/node_connection.h"
#include "node/reply_wait.h"
#include "protocol/messages.h"

namespace korvel::connect {

// A node `error` ends the step with "error: {message}".
//
// The request and the test are taken by reference to the caller's named objects: GCC 12
// mishandles temporaries and by-value class parameters around co_await.
boost::asio::awaitable<Result<ServerMessage>> request_reply(NodeConnection& node,
                                                            const ClientMessage& request,
                                                            const Accepts& accepts,
                                                            std::ostream& err,
                                                            std::chrono::milliseconds timeout);

// The waiting half alone, for a request that is already sent.
boost::asio::awaitable<Result<ServerMessage>> await_reply(NodeConnection& node,
                                                          const Accepts& accepts, std::ostream& err,
                                                          std::chrono::milliseconds timeout);

// The quieter waits of the tool servers and of opening a layout: notices are dropped with every
// other message, and a node `error` fails with its message alone.
boost::asio::awaitable<Result<ServerMessage>> request_quiet_reply(
    NodeConnection& node, const ClientMessage& request, const Accepts& accepts,
    std::chrono::milliseconds timeout);
boost::asio::awaitable<Result<ServerMessage>> await_quiet_reply(NodeConnection& node,
                                                                const Accepts& accepts,
                                                                std::chrono::milliseconds timeout);

}  // namespace korvel::connect
