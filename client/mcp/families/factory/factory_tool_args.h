#pragma once

// The factory tools' bodies over the factory's team rules, the same rules over a call's JSON
// arguments, and who the caller is.

#include <string>
#include <string_view>

#include "client/factory/teams.h"
#include "client/mcp/gen/factory_tools.h"
#include "core/result/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// The owner's action on a team, or a message to an employee or everyone on a team, as the
// factory's team rules make them of the tool's arguments.
Result<factory::TeamRequest> team_action_from(const proto::FactoryBoard& board,
                                              const factory_tools::FactoryTeamActionArgs& args,
                                              std::string request_id);
Result<factory::TeamRequest> team_message_from(const proto::FactoryBoard& board,
                                               const factory_tools::FactoryTeamMessageArgs& args,
                                               std::string request_id);

// The same from a call's JSON arguments: the backlog duty, and the request of
// korvel_factory_team_action or korvel_factory_team_message.
Result<factory::BacklogDutyArgs> backlog_duty_from_arguments(const json::Value& arguments);
Result<factory::TeamRequest> team_request_from_arguments(const proto::FactoryBoard& board,
                                                         std::string_view tool,
                                                         const json::Value& arguments,
                                                         std::string request_id);

// The agent of KORVEL_AGENT_ID, else the session of KORVEL_SESSION_ID, else the owner.
proto::FactoryHolder current_factory_holder();

}  // namespace korvel::mcp
