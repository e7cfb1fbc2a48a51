#pragma once

// One team tool on an open connection, and the JSON its answers are built of. Each tool's body is
// one of the call's members, which the handlers the generator writes (gen/team_binders.inc)
// name; the bodies are defined by what they do: the roster and models (team_roster.cpp), the
// messages (team_messages.cpp), the workers (team_workers.cpp), the team's records
// (team_updates.cpp).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/mcp/families/team_args.h"
#include "client/mcp/gen/team_tools.h"
#include "client/tool_framework/tool_connection.h"
#include "protocol/connection.h"
#include "protocol/json/value.h"
#include "protocol/teams.h"

namespace korvel::mcp {

// The values the team tools' answers are built of, shared by the bodies' sources.
namespace team_json {

// How long a request may wait for the node: the ordinary reply bound, or the wait the tool asked
// the node for plus that bound.
std::chrono::milliseconds wait_bound(std::optional<std::uint64_t> requested_ms);

json::Value obj(std::initializer_list<std::pair<std::string_view, json::Value>> members);
json::Value uuid_value(const json::Uuid& id);
json::Value uuid_list(const std::vector<json::Uuid>& ids);
template <class T>
json::Value optional_value(const std::optional<T>& v) {
  if (!v) return json::Value(nullptr);
  if constexpr (std::is_same_v<T, json::Uuid>) {
    return uuid_value(*v);
  } else {
    return json::Value(*v);
  }
}

}  // namespace team_json

class TeamCall {
 public:
  TeamCall(const TeamContext& context, node::NodeConnection& connection)
      : context_(context), connection_(connection) {}

  // Each tool's body, run on the call's connection.
  boost::asio::awaitable<Result<std::string>> status(const team_tools::TeamStatusArgs&);

  // A message to the member `to` names, or to every other member when there is no `to`.
  boost::asio::awaitable<Result<std::string>> send(
      const tool_framework::Checked<std::string>& message_argument,
      const tool_framework::Checked<std::string>* to_argument);

  boost::asio::awaitable<Result<std::string>> send(const team_tools::TeamSendArgs& args);

  boost::asio::awaitable<Result<std::string>> broadcast(const team_tools::TeamBroadcastArgs& args);

  boost::asio::awaitable<Result<std::string>> inbox(const team_tools::TeamInboxArgs& args);

  boost::asio::awaitable<Result<std::string>> assign(const team_tools::TeamAssignArgs& args);

  boost::asio::awaitable<Result<std::string>> handoff(const team_tools::TeamHandoffArgs& args);

  boost::asio::awaitable<Result<std::string>> wait(const team_tools::TeamWaitArgs& args);

  boost::asio::awaitable<Result<std::string>> report_result(
      const team_tools::TeamReportResultArgs& args);

  boost::asio::awaitable<Result<std::string>> merge(const team_tools::TeamMergeArgs& args);

  boost::asio::awaitable<Result<std::string>> update(ClientMessage::UpdateTeam fields,
                                                     std::string_view answer);

  boost::asio::awaitable<Result<std::string>> summary(const team_tools::TeamSummaryArgs& args);

  boost::asio::awaitable<Result<std::string>> instructions(
      const team_tools::TeamInstructionsArgs& args);

  boost::asio::awaitable<Result<std::string>> refresh_context(
      const team_tools::TeamRefreshContextArgs& args);

  boost::asio::awaitable<Result<std::string>> models(const team_tools::TeamModelsArgs& args);

 private:
  const TeamContext& context_;
  node::NodeConnection& connection_;
};

}  // namespace korvel::mcp
