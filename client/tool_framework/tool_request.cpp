/*
 * Sends one request and waits for an accepted reply over the connection the endpoint calls for:
 * the one `endpoint.call` opens where it is set, otherwise one connected here for this request
 * alone. The two overloads differ only in the wait, which is node::reply_timeout() or the caller's
 * `timeout`.
 */
#include "client/tool_framework/tool_request.h"

#include "core/result/result_try.h"
#include "core/secure_random.h"

namespace korvel::tool_framework {

namespace asio = boost::asio;

asio::awaitable<Result<ServerMessage>> ask_node(const Endpoint& endpoint,
                                                const ClientMessage& request,
                                                const node::Accepts& accepts) {
  if (endpoint.call != nullptr) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto shared, co_await endpoint.call->open(endpoint));
    co_return co_await request_step(*shared, request, accepts, node::reply_timeout());
  }
  // This connection is a local of the coroutine, so request_step has to be awaited here; handing
  // its awaitable back unawaited would leave it using a destroyed connection.
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await connect_daemon_with_context(endpoint));
  co_return co_await request_step(connection, request, accepts, node::reply_timeout());
}

asio::awaitable<Result<ServerMessage>> ask_node(const Endpoint& endpoint,
                                                const ClientMessage& request,
                                                const node::Accepts& accepts,
                                                std::chrono::milliseconds timeout) {
  if (endpoint.call != nullptr) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto shared, co_await endpoint.call->open(endpoint));
    co_return co_await request_step(*shared, request, accepts, timeout);
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await connect_daemon_with_context(endpoint));
  co_return co_await request_step(connection, request, accepts, timeout);
}

json::Uuid new_request_id() {
  return json::Uuid{crypto::random_uuid_bytes()};
}

}  // namespace korvel::tool_framework
