#pragma once

// The factory tools' node exchanges, each on a connection of its own: the board, one card's
// journal, and one change request with the result that carries its request id back.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_records.h"
#include "protocol/messages.h"

namespace korvel::factory {

// "factory_error" ends the wait with its message.
boost::asio::awaitable<Result<proto::FactoryBoard>> fetch_factory_board(
    const tool_framework::Endpoint& endpoint);
boost::asio::awaitable<Result<proto::FactoryBoard>> fetch_factory_board(
    node::NodeConnection& connection);

// The journal of that card; a journal of another card is passed over.
boost::asio::awaitable<Result<std::vector<proto::FactoryCardEntry>>> fetch_factory_card_journal(
    const tool_framework::Endpoint& endpoint, const json::Uuid& card_id);

// The result's message when it is ok, else an error with the message. Only the result with
// `request_id` counts; a "factory_error" meanwhile belongs to no request and is passed over.
boost::asio::awaitable<Result<std::string>> send_factory_tool_action(
    const tool_framework::Endpoint& endpoint, const ClientMessage& request, std::string request_id);
boost::asio::awaitable<Result<std::string>> send_factory_tool_action(
    node::NodeConnection& connection, const ClientMessage& request, std::string request_id);

struct CardOnBoard {
  proto::FactoryBoard board;
  const proto::FactoryCard* card = nullptr;  // into `board`
};

// The board, and the card the reference names on it (an id prefix of at least 4 characters).
boost::asio::awaitable<Result<CardOnBoard>> fetch_board_card(
    const tool_framework::Endpoint& endpoint, std::string_view reference);

// A request id of the factory tools: a fixed prefix and a new random UUID.
std::string factory_request_id(std::string_view prefix);

}  // namespace korvel::factory
