#include "node/request.h"

namespace korvel::connect {

namespace asio = boost::asio;
using M = ServerMessage;

asio::awaitable<Result<ServerMessage>> await_reply(NodeConnection& node, const Accepts& accepts,
                                                   std::ostream& err,
                                                   std::chrono::milliseconds timeout) {
  Accepts test = accepts;
  auto reply = co_await wait_for_reply(node, test, err, timeout);
  if (!reply) co_return std::move(reply).error();
  if (const auto* error = reply->get_if<M::Error>()) co_return node_error(error->message);
  co_return std::move(*reply);
}

asio::awaitable<Result<ServerMessage>> request_reply(NodeConnection& node,
                                                     const ClientMessage& request,
                                                     const Accepts& accepts, std::ostream& err,
                                                     std::chrono::milliseconds timeout) {
  auto sent = co_await node.send(request);
  if (!sent) co_return std::move(sent).error();
  co_return co_await await_reply(node, accepts, err, timeout);
}

asio::awaitable<Result<ServerMessage>> await_quiet_reply(NodeConnection& node,
                                                         const Accepts& accepts,
                                                         std::chrono::milliseconds timeout) {
  auto reply = co_await wait_for_tool_reply(node, accepts, timeout);
  if (!reply) co_return std::move(reply).error();
  // Moved, not copied: a node's error text can be as long as a message may be.
  if (auto* error = reply->get_if<M::Error>()) co_return Error{std::move(error->message)};
  co_return std::move(*reply);
}

asio::awaitable<Result<ServerMessage>> request_quiet_reply(NodeConnection& node,
                                                           const ClientMessage& request,
                                                           const Accepts& accepts,
                                                           std::chrono::milliseconds timeout) {
  auto sent = co_await node.send(request);
  if (!sent) co_return std::move(sent).error();
  co_return co_await await_quiet_reply(node, accepts, timeout);
}

}  // namespace korvel::connect
