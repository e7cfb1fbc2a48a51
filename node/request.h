#pragma once

// The request step of every command that asks a node something: send the request (unless it is
// already sent), then wait for its reply (the first message `accepts` holds for) or the node's
// `error`, within the reply deadline for the whole wait, the messages of a stream before it
// included.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>

#include "core/result/result.h"
#include "node/node_connection.h"
#include "node/reply_wait.h"
#include "protocol/messages.h"

namespace korvel::node {

// What a node `error` does to the wait: it ends it (with "error: {message}" for a loud wait, the
// message alone for a quiet one), or it is handed back as the reply for the caller to word.
enum class NodeErrors { fail, answer };

// A loud wait (`notices_on` set) prints the notices it meets on that stream and names a limit it
// runs out of in words; a quiet wait (`notices_on` null), as the tool servers and opening a layout
// use, drops every other message, notices included, and names its limit in seconds.
// A null `request` waits for the reply to a request that is already sent.
//
// The request and the test are taken by reference to the caller's named objects: GCC 12
// mishandles temporaries and by-value class parameters around co_await.
boost::asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node,
                                                       const ClientMessage* request,
                                                       const Accepts& accepts,
                                                       std::ostream* notices_on,
                                                       std::chrono::milliseconds timeout,
                                                       NodeErrors node_errors = NodeErrors::fail);

// The same for a request not yet sent.
boost::asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node,
                                                       const ClientMessage& request,
                                                       const Accepts& accepts,
                                                       std::ostream* notices_on,
                                                       std::chrono::milliseconds timeout,
                                                       NodeErrors node_errors = NodeErrors::fail);

// The messages a wait reads on its way to the reply: each that `is_part` holds for is handed to
// `read`, and the wait goes on under its one deadline.
struct Stream {
  Accepts is_part;
  std::function<void(const ServerMessage&)> read;
};

// The same for a request answered after a stream of other messages, the node's `error` ending
// the wait.
boost::asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node,
                                                       const ClientMessage& request,
                                                       const Accepts& accepts, const Stream* stream,
                                                       std::ostream* notices_on,
                                                       std::chrono::milliseconds timeout);

}  // namespace korvel::node
