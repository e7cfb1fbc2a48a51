#pragma once

// The node exchanges every `korvel factory` command is made of, one at a time on the command's
// connection: the board snapshot, the cluster status, a card's journal, a node's factory users,
// and a factory action with its result. Each waits for its own reply (by kind, and by request,
// card or node id where the reply names one), prints the node's notices, logs every other
// message it passes over, and gives up at its deadline.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/commands/context.h"
#include "core/result/result.h"
#include "node/ask.h"
#include "node/reply_wait.h"
#include "protocol/cluster_records.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_records.h"
#include "protocol/messages.h"

namespace korvel::commands {

// How long the node may take over the longer factory actions.
inline constexpr std::chrono::minutes kDryRunWait{10};
inline constexpr std::chrono::minutes kCliInstallWait{30};

// Sends the request and waits for the first message `accepts` holds for (within `wait`, else the
// reply deadline), or the node's error; an accepted "factory_error" fails with its message too.
boost::asio::awaitable<Result<ServerMessage>> factory_request(
    ConnectedContext& context, const ClientMessage& request, const node::Accepts& accepts,
    std::optional<std::chrono::milliseconds> wait = std::nullopt);

// Only the requests that the node answers with a factory action result are taken; any other
// fails before anything is sent. Gives the result's message; a result that is not ok, the
// node's error and an unsupported request fail with "error: {message}".
//
// The request is taken by reference to the caller's named object: GCC 12 mishandles temporaries
// around co_await.
boost::asio::awaitable<Result<std::string>> send_factory_action(
    ConnectedContext& context, const ClientMessage& request,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// send_factory_action, then "{message}: {name}" on standard output, the node's texts made safe.
boost::asio::awaitable<Status<>> send_factory_change(ConnectedContext& context,
                                                     const ClientMessage& request,
                                                     const std::string& name);

boost::asio::awaitable<Result<proto::FactoryBoard>> load_factory_board(ConnectedContext& context);

boost::asio::awaitable<Result<proto::ClusterInfo>> fetch_cluster_status(ConnectedContext& context);

boost::asio::awaitable<Result<std::vector<proto::FactoryCardEntry>>> fetch_card_journal(
    ConnectedContext& context, const json::Uuid& card_id);

// The node's factory users, waited for within `wait`.
boost::asio::awaitable<Result<std::vector<proto::FactoryUser>>> fetch_factory_users(
    ConnectedContext& context, const json::Uuid& node_id, std::chrono::milliseconds wait);

// The request id a factory action carries; none for any other request.
std::optional<std::string> factory_action_request_id(const ClientMessage& request);

}  // namespace korvel::commands
