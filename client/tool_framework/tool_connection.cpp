#include "client/tool_framework/tool_connection.h"

#include <ostream>

#include "client/connect/connect.h"
#include "core/result/result_try.h"
#include "node/request.h"
#include "protocol/connection.h"

namespace korvel::tool_framework {

namespace asio = boost::asio;

asio::awaitable<Result<node::NodeConnection>> connect_daemon_with_context(
    const Endpoint& endpoint) {
  const node::ConnectOptions options{endpoint.tls, endpoint.pins, node::reply_timeout()};
  std::ostream nowhere(nullptr);
  std::ostream& err = endpoint.err != nullptr ? *endpoint.err : nowhere;
  auto connected =
      co_await connect::connect_to_node(endpoint.address, endpoint.token, options, err);
  if (!connected) co_return with_context("connecting to Korvel daemon", connected.error());
  co_return std::move(*connected);
}

asio::awaitable<Result<node::NodeConnection*>> CallConnection::open(const Endpoint& endpoint) {
  if (!connection_) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto connected, co_await connect_daemon_with_context(endpoint));
    connection_.emplace(std::move(connected));
  }
  co_return &*connection_;
}

asio::awaitable<Result<CallNode>> open_call_node(const Endpoint& endpoint) {
  if (endpoint.call != nullptr) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto shared, co_await endpoint.call->open(endpoint));
    co_return CallNode(*shared);
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto own, co_await connect_daemon_with_context(endpoint));
  co_return CallNode(std::move(own));
}

Endpoint on_one_connection(const Endpoint& endpoint, CallConnection& connection) {
  Endpoint on_call = endpoint;
  on_call.call = &connection;
  return on_call;
}

Endpoint on_one_connection(const Endpoint& endpoint, CallConnection& connection,
                           scope::CommandScope& call_scope) {
  Endpoint on_call = endpoint;
  on_call.call = &connection;
  on_call.scope = &call_scope;
  return on_call;
}

asio::awaitable<Result<std::string>> call_on_one_connection(EndpointTool tool,
                                                            const std::string& name,
                                                            const json::Value& arguments,
                                                            const Endpoint& endpoint,
                                                            scope::CommandScope& call_scope) {
  CallConnection connection;
  const Endpoint on_call = on_one_connection(endpoint, connection, call_scope);
  co_return co_await tool(name, arguments, on_call);
}

asio::awaitable<Result<ServerMessage>> reply_step(node::NodeConnection& connection,
                                                  const node::Accepts& accepts,
                                                  std::chrono::milliseconds timeout) {
  co_return co_await node::ask_node(connection, nullptr, accepts, nullptr, timeout);
}

asio::awaitable<Result<ServerMessage>> request_step(node::NodeConnection& connection,
                                                    const ClientMessage& request,
                                                    const node::Accepts& accepts,
                                                    std::chrono::milliseconds timeout) {
  co_return co_await node::ask_node(connection, &request, accepts, nullptr, timeout);
}

std::function<asio::awaitable<Result<std::string>>(const std::string&, const json::Value&,
                                                   scope::CommandScope&)>
call_with_endpoint(EndpointTool tool, const Endpoint& endpoint) {
  return
      [tool, &endpoint](const std::string& name, const json::Value& arguments,
                        scope::CommandScope& call_scope) -> asio::awaitable<Result<std::string>> {
        co_return co_await call_on_one_connection(tool, name, arguments, endpoint, call_scope);
      };
}

}  // namespace korvel::tool_framework
