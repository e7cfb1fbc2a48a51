/*
 * Flattens the two ways an exchange with the node can fail, the exchange itself and the node's
 * refusal, into one Result per call. The board and journal reads get typed answers and unwrap them
 * here. Change requests instead wait for the action result that carries their request id, so the
 * id in the message and the id handed to the sender must be the same. The overloads on an open
 * connection pass the reply timeout themselves.
 */
#include "client/factory/node/factory_requests.h"

#include "client/factory/names.h"
#include "client/node_requests/factory.h"
#include "client/tool_framework/tool_request.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"

namespace korvel::factory {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// A tool hands the node's refusal on in its own words.
Result<proto::FactoryBoard> board_of(Result<Result<M::FactoryBoard, node::Refusal>> answer) {
  // The outer Result fails when the exchange failed and its error goes on unchanged; the inner one
  // fails when the node answered with a refusal, of which only the message is kept.
  if (!answer) return std::move(answer).error();
  if (!*answer) return Error{std::move(answer->error().message)};
  return std::move((*answer)->board);
}

// The predicate owns its copy of the id, so it stays valid after the caller's string is moved from
// or gone.
node::Accepts result_with_id(std::string request_id) {
  return [id = std::move(request_id)](const ServerMessage& message) {
    const auto* result = message.get_if<M::FactoryActionResult>();
    return result != nullptr && result->request_id == id;
  };
}

Result<std::string> message_of(Result<ServerMessage> reply) {
  if (!reply) return std::move(reply).error();
  // The pointer is not tested: this relies on the reply having passed result_with_id, which
  // accepts no other message type.
  auto& result = *reply->get_if<M::FactoryActionResult>();
  if (!result.ok) return Error{std::move(result.message)};
  return std::move(result.message);
}

}  // namespace

asio::awaitable<Result<proto::FactoryBoard>> fetch_factory_board(
    const tool_framework::Endpoint& endpoint) {
  const ClientMessage::GetFactoryBoard request;
  co_return board_of(co_await node::ask(endpoint, request));
}

asio::awaitable<Result<proto::FactoryBoard>> fetch_factory_board(node::NodeConnection& connection) {
  const ClientMessage::GetFactoryBoard request;
  co_return board_of(co_await node::ask(connection, request, nullptr, node::reply_timeout()));
}

asio::awaitable<Result<std::vector<proto::FactoryCardEntry>>> fetch_factory_card_journal(
    const tool_framework::Endpoint& endpoint, const json::Uuid& card_id) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await node_requests::card_journal(endpoint, card_id));
  if (!answer) co_return Error{std::move(answer.error().message)};
  co_return std::move(answer->entries);
}

// The endpoint and request are held by reference across the wait, so the caller must keep both
// alive until the awaited call finishes.
asio::awaitable<Result<std::string>> send_factory_tool_action(
    const tool_framework::Endpoint& endpoint, const ClientMessage& request,
    std::string request_id) {
  const node::Accepts accepts = result_with_id(std::move(request_id));
  auto reply = co_await ask_node(endpoint, request, accepts);
  co_return message_of(std::move(reply));
}

asio::awaitable<Result<std::string>> send_factory_tool_action(node::NodeConnection& connection,
                                                              const ClientMessage& request,
                                                              std::string request_id) {
  const node::Accepts accepts = result_with_id(std::move(request_id));
  auto reply =
      co_await tool_framework::request_step(connection, request, accepts, node::reply_timeout());
  co_return message_of(std::move(reply));
}

asio::awaitable<Result<CardOnBoard>> fetch_board_card(const tool_framework::Endpoint& endpoint,
                                                      std::string_view reference) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await fetch_factory_board(endpoint));
  // The board moves into the result before the lookup, so that the card pointer refers to the
  // board being returned. Looking the card up in the local board first would tie it to the
  // moved-from object. A copy of this struct keeps its pointer into the source's board.
  CardOnBoard out{std::move(board)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto card,
                             factory::resolve_card_by_id_prefix(out.board.cards, reference));
  out.card = card;
  co_return out;
}

std::string factory_request_id(std::string_view prefix) {
  return std::string(prefix) + json::to_string(tool_framework::new_request_id());
}

}  // namespace korvel::factory
