#pragma once

// The factory tools' rules over their typed arguments, in the order each tool judges them: a
// column, the extra fields of a card listing, a card history's filter, a new card, a proposed
// project, a card edit, a checklist change, a backlog duty, a team request, and who the caller
// is.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/card_args.h"
#include "client/factory/card_list.h"
#include "client/factory/step_args.h"
#include "client/factory/teams.h"
#include "client/mcp/gen/factory_tools.h"
#include "client/tools/tool_table.h"
#include "core/result/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// The column a word names, when one is given.
Result<std::optional<proto::FactoryColumn>> optional_column(
    const Checked<std::optional<std::string>>& word);

// The fields a card listing adds in full: brief, checklist and acceptance.
Result<factory::CardListSwitches> card_fields(const Checked<std::vector<std::string>>& words);

// What a card history keeps: its since time, then its limit, then its entry kinds.
Result<factory::CardHistoryArgs> card_history_filter(
    const factory_tools::FactoryCardHistoryArgs& args);

// A card to file: its project, its title of at most 200 characters, and its body.
Result<factory::NewCardArgs> new_card_from(const factory_tools::FactoryFileCardArgs& args);

// A project proposal over the project it copies; `move_cards` are already resolved.
Result<proto::FactoryProjectProposal> project_proposal_from(
    const factory_tools::FactoryProposeProjectArgs& args, const proto::FactoryProject& project,
    std::vector<json::Uuid> move_cards);

// A card edit: the card, then each change in the order the tool lists them.
Result<factory::CardEditArgs> card_edit_from(const factory_tools::FactoryEditCardArgs& args);

// The one checklist change of add, check, uncheck or remove, over the card's checklist.
Result<proto::FactoryChecklistOp> checklist_change_from(
    const factory_tools::FactoryChecklistArgs& args,
    std::span<const proto::FactoryCheckItem> checklist);

// An employee's backlog duty as set: employee, team, mode, max_cards, then the label lists.
Result<factory::BacklogDutyArgs> backlog_duty_from(
    const factory_tools::FactorySetBacklogDutyArgs& args);

// The owner's action on a team, or a message to an employee or everyone on a team.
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
