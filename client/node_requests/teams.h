#pragma once

// The node's teams, one team and one team's roster, as every part of the command line that needs
// them asks for them. `Context` is where the request is asked from and `options` its wait's
// (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/teams.h"

namespace korvel::node_requests {

template <class Context, class... Options>
node::Asked<ClientMessage::ListTeams> list_teams(Context& context, Options... options) {
  const ClientMessage::ListTeams request{};
  co_return co_await node::ask(context, request, options...);
}

// One team, as the node lists it: a list of that team alone, or an empty one.
template <class Context, class... Options>
node::Asked<ClientMessage::GetTeam> get_team(Context& context, const json::Uuid& team,
                                             Options... options) {
  const ClientMessage::GetTeam request{team};
  co_return co_await node::ask(context, request, options...);
}

template <class Context, class... Options>
node::Asked<ClientMessage::GetTeamRoster> team_roster(Context& context, const json::Uuid& team,
                                                     Options... options) {
  const ClientMessage::GetTeamRoster request{team};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
