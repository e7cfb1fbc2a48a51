#pragma once

// The node connection of one tool call: opened from the endpoint the server resolved at start,
// used for the call's requests and closed when the call ends. Each request waits for its reply
// within a bound, so a silent node fails the call and the server goes on.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "client/connect/pins.h"
#include "core/result/result.h"
#include "node/node_address.h"
#include "node/node_connection.h"
#include "node/reply_wait.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::tool_framework {

class CallConnection;

// The node a tool server talks to, resolved once before it serves.
struct Endpoint {
  node::NodeAddress address;
  std::string token;  // a secret
  bool tls = false;
  node::IdentityPins pins{};
  std::ostream* err = nullptr;  // the connection's own warnings
  // The scope the tools run on this endpoint wait in: the command's, and within a tool server's
  // call the call's own (on_one_connection), so that a tool body never holds the server's.
  scope::CommandScope* scope = nullptr;
  // While a tool call runs: the connection all of its requests share. None outside a call,
  // where every request opens a connection of its own.
  CallConnection* call = nullptr;
};

// connect_to_node with the endpoint; a failure reads "connecting to Korvel daemon" and its cause.
boost::asio::awaitable<Result<node::NodeConnection>> connect_daemon_with_context(
    const Endpoint& endpoint);

// A tool run on an endpoint.
using EndpointTool = boost::asio::awaitable<Result<std::string>> (*)(const std::string& name,
                                                                     const json::Value& arguments,
                                                                     const Endpoint& endpoint);

// The node connection of one tool call, opened at the call's first request and closed with the
// call. A connection that could not be opened is that request's failure; a later request of the
// call tries again, as it would on a connection of its own.
class CallConnection {
 public:
  boost::asio::awaitable<Result<node::NodeConnection*>> open(const Endpoint& endpoint);
  // The connection is done with (a wait on it ran out, which closes it): the call's next request
  // opens a new one, where nothing meant for the old one can come.
  void close() { connection_.reset(); }

 private:
  std::optional<node::NodeConnection> connection_;
};

// The connection a handler talks to the node on itself: the running call's, else (outside a call)
// one of its own, closed with the handle.
class CallNode {
 public:
  explicit CallNode(node::NodeConnection& shared) : shared_(&shared) {}
  explicit CallNode(node::NodeConnection&& own) : own_(std::move(own)) {}
  node::NodeConnection& operator*() { return own_ ? *own_ : *shared_; }

 private:
  node::NodeConnection* shared_ = nullptr;
  std::optional<node::NodeConnection> own_;
};
boost::asio::awaitable<Result<CallNode>> open_call_node(const Endpoint& endpoint);

// `endpoint` with every request of one call made on `connection`, the call's waits in the
// endpoint's scope (a command's call of one tool), or in `call_scope`.
Endpoint on_one_connection(const Endpoint& endpoint, CallConnection& connection);
Endpoint on_one_connection(const Endpoint& endpoint, CallConnection& connection,
                           scope::CommandScope& call_scope);

// Runs `tool` with every request of the call on one connection, opened lazily, and every wait of
// the call in `call_scope`.
boost::asio::awaitable<Result<std::string>> call_on_one_connection(EndpointTool tool,
                                                                   const std::string& name,
                                                                   const json::Value& arguments,
                                                                   const Endpoint& endpoint,
                                                                   scope::CommandScope& call_scope);

// Sends `request` and waits for the first message `accepts` holds for, within `timeout`. The
// node's `error` fails with its message alone, `unsupported_request` with "error: {message}";
// every other message is dropped.
boost::asio::awaitable<Result<ServerMessage>> request_step(node::NodeConnection& connection,
                                                           const ClientMessage& request,
                                                           const node::Accepts& accepts,
                                                           std::chrono::milliseconds timeout);

// Waits as request_step does, without sending.
boost::asio::awaitable<Result<ServerMessage>> reply_step(node::NodeConnection& connection,
                                                         const node::Accepts& accepts,
                                                         std::chrono::milliseconds timeout);

// A server's tool call on the endpoint it was started with, each call on one connection and in
// the scope the server made for it.
std::function<boost::asio::awaitable<Result<std::string>>(const std::string&, const json::Value&,
                                                          scope::CommandScope&)>
call_with_endpoint(EndpointTool tool, const Endpoint& endpoint);

}  // namespace korvel::tool_framework
