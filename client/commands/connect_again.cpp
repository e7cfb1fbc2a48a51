/*
 * Races a reconnection to the reached node against a pause on the command's scope and turns the
 * winner into an optional result.
 */
#include "client/commands/connect_again.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <utility>
#include <variant>

#include "client/scope/command_scope.h"

namespace korvel::commands {

boost::asio::awaitable<std::optional<Result<node::NodeConnection>>> connect_again_within(
    ConnectedContext& context, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto first = co_await (context.reached.connect_again() || context.io.scope.pause(limit));
  // A failed connection attempt has also completed, so it wins at index 0 and its error is passed
  // on below.
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace korvel::commands
