#pragma once

// A factory card's journal and a node's factory users, as the command line and the tools ask for
// them: each answer paired by the card or the node it names, so that the answer to another
// client's question is passed over; the node's "factory_error" is the refusal. `Context` is where
// the request is asked from and `options` its wait's (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::GetFactoryCardJournal> card_journal(Context& context,
                                                               const json::Uuid& card,
                                                               Options... options) {
  const ClientMessage::GetFactoryCardJournal request{card};
  co_return co_await node::ask(context, request, options...);
}

template <class Context, class... Options>
node::Asked<ClientMessage::ListFactoryUsers> factory_users(Context& context,
                                                           const json::Uuid& node_id,
                                                           Options... options) {
  const ClientMessage::ListFactoryUsers request{node_id};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
