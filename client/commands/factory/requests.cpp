/*
 * Sends one request at a time over the command's connection and turns the node's answer into a
 * value or an error for the command. Factory actions go through send_factory_action, which finds
 * the request's id, sends through factory_request and takes the result carrying the same id. The
 * fetch functions await a typed exchange and move the wanted part out of the reply. Failure to get
 * an answer and a refusal by the node both end as an error result.
 */
#include "client/commands/factory/requests.h"

#include <boost/asio/use_awaitable.hpp>

#include "client/commands/command_steps.h"
#include "client/node_requests/cluster.h"
#include "client/node_requests/factory.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/reply_wait.h"
#include "protocol/cluster.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

namespace asio = boost::asio;
using M = ServerMessage;
using C = ClientMessage;

namespace {

// Tries the listed types from left to right with a fold over the comma operator and copies the id
// of the one the message holds. Once the id is set the remaining types are skipped: for
// SaveFactoryProject, third of the fourteen below, two tests miss, the third sets it and eleven do
// nothing. An empty id string still counts as found, since the optional is then engaged.
template <class... Requests>
std::optional<std::string> request_id_of(const ClientMessage& request) {
  std::optional<std::string> id;
  ((id ? void() : [&] {
     if (const auto* r = request.get_if<Requests>()) id = r->request_id;
   }()),
   ...);
  return id;
}

}  // namespace

asio::awaitable<Result<ServerMessage>> factory_request(
    ConnectedContext& context, const ClientMessage& request, const node::Accepts& accepts,
    std::optional<std::chrono::milliseconds> wait) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask_node(context, request, accepts, wait));
  if (const auto* error = reply.get_if<M::FactoryError>()) {
    co_return node::node_error(error->message);
  }
  co_return std::move(reply);
}

// This list decides what send_factory_action will send. A new action type must be added here, or
// it is refused as unsupported; each listed type needs a request_id member.
std::optional<std::string> factory_action_request_id(const ClientMessage& request) {
  return request_id_of<C::CreateFactoryUser, C::InstallFactoryUserCli, C::SaveFactoryProject,
                       C::PatchFactoryProject, C::DryRunFactoryProject, C::SaveFactoryCard,
                       C::MoveFactoryCard, C::RunFactoryStep, C::HoldFactoryCard,
                       C::ReleaseFactoryCard, C::SetFactoryCheckResult, C::FactoryItemAction,
                       C::SendCompanyMessage, C::CompanyOwnerAction>(request);
}

asio::awaitable<Result<std::string>> send_factory_action(
    ConnectedContext& context, const ClientMessage& request,
    std::optional<std::chrono::milliseconds> timeout) {
  const std::optional<std::string> id = factory_action_request_id(request);
  if (!id) co_return Error{"not a factory project, card, run, user or company request"};
  // The lambda refers to the local id, which lives in this coroutine's frame and so outlasts the
  // wait. A result with another id is not accepted.
  const node::Accepts is_result = [&id](const ServerMessage& m) {
    const auto* result = m.get_if<M::FactoryActionResult>();
    return result != nullptr && result->request_id == *id;
  };
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await factory_request(context, request, is_result,
                                                      timeout.value_or(context.io.reply_timeout)));
  // The unchecked access relies on is_result, which accepts no other kind of message; a factory
  // error has already returned as a failure.
  const auto& result = reply.get<M::FactoryActionResult>();
  if (!result.ok) co_return node::node_error(result.message);
  co_return result.message;
}

asio::awaitable<Status<>> send_factory_change(ConnectedContext& context,
                                              const ClientMessage& request,
                                              const std::string& name) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message) << ": " << one_line_text(name) << '\n';
  co_return Unit{};
}

asio::awaitable<Result<proto::FactoryBoard>> load_factory_board(ConnectedContext& context) {
  const C::GetFactoryBoard request;
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await node::ask(context, request));
  // Two failures are kept apart: the macro above returns when the exchange itself fails, while an
  // answer without a board is the node's refusal. The journal and user fetches below follow the
  // same pattern.
  if (!answer) co_return node::refusal_error(answer.error());
  co_return std::move(answer->board);
}

asio::awaitable<Result<proto::ClusterInfo>> fetch_cluster_status(ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(context));
  co_return std::move(reply.cluster);
}

asio::awaitable<Result<std::vector<proto::FactoryCardEntry>>> fetch_card_journal(
    ConnectedContext& context, const json::Uuid& card_id) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await node_requests::card_journal(context, card_id));
  if (!answer) co_return node::refusal_error(answer.error());
  co_return std::move(answer->entries);
}

asio::awaitable<Result<std::vector<proto::FactoryUser>>> fetch_factory_users(
    ConnectedContext& context, const json::Uuid& node_id, std::chrono::milliseconds wait) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer,
                             co_await node_requests::factory_users(context, node_id, wait));
  if (!answer) co_return node::refusal_error(answer.error());
  co_return std::move(answer->users);
}

}  // namespace korvel::commands
