#pragma once

// The node's teams, one team and one team's roster, as every part of the command line that needs
// them asks for them. `Context` is where the request is asked from and `options` its wait's
// (node/ask.h).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/result/result.h"
#include "node/ask.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/teams.h"

namespace korvel::node_requests {

// A wait of so many seconds in milliseconds, as a hand-off or a team's wait asks the node for it;
// none when not given, 0 when not positive. A product past the 64-bit range is its maximum, for
// the whole seconds of the command line as for the tools' numbers.
inline std::optional<std::uint64_t> timeout_ms(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  const double ms = *seconds * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

inline std::optional<std::uint64_t> timeout_ms(std::optional<std::uint64_t> seconds) {
  if (!seconds) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return *seconds > kMax / 1000 ? kMax : *seconds * 1000;
}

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

// The team of that list, none when the list is empty.
inline const proto::Team* team_of(const json::Uuid& team, const ServerMessage::TeamList& list) {
  return proto::ReplyOf<ClientMessage::GetTeam>::element(ClientMessage::GetTeam{team}, list);
}

template <class Context, class... Options>
node::Asked<ClientMessage::GetTeamRoster> team_roster(Context& context, const json::Uuid& team,
                                                      Options... options) {
  const ClientMessage::GetTeamRoster request{team};
  co_return co_await node::ask(context, request, options...);
}

}  // namespace korvel::node_requests
