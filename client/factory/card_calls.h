#pragma once

// What the card calls make of their values, each judged in the order the card tools take them:
// a column, the extra fields of a card listing, a card history's filter, a new card, a proposed
// project, a card edit and a checklist change. The card tools fill the values from their judged
// arguments; nothing here sends anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/factory/card_args.h"
#include "client/factory/card_list.h"
#include "client/factory/step_args.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "protocol/factory_records.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::factory {

// The column a word names, when one is given.
Result<std::optional<proto::FactoryColumn>> optional_column(
    const tool_framework::Checked<std::optional<std::string>>& word);

// The fields a card listing adds in full: brief, checklist and acceptance.
Result<CardListSwitches> card_fields(
    const tool_framework::Checked<std::vector<std::string>>& words);

// The values of each call, each as the call's reader judged it.
struct CardHistoryValues {
  tool_framework::Checked<std::vector<std::string>> kinds;
  tool_framework::Checked<std::optional<std::string>> since;
  tool_framework::Checked<std::uint64_t> limit;
};
struct NewCardValues {
  tool_framework::Checked<std::string> project;
  tool_framework::Checked<std::string> title;
  tool_framework::Checked<std::optional<std::string>> body;
};
struct ProposalValues {
  tool_framework::Checked<std::string> repo;
  tool_framework::Checked<std::optional<std::string>> description;
  tool_framework::Checked<std::vector<json::Value>> cards;
};
struct CardEditValues {
  tool_framework::Checked<std::string> card;
  tool_framework::Checked<std::optional<std::string>> title;
  tool_framework::Checked<std::optional<std::string>> body;
  tool_framework::Checked<std::vector<std::string>> add_labels;
  tool_framework::Checked<std::vector<std::string>> remove_labels;
  tool_framework::Checked<std::vector<json::Value>> add_checks;
  tool_framework::Checked<std::vector<std::string>> remove_checks;
  tool_framework::Checked<std::optional<std::string>> run_as_user;
  tool_framework::Checked<std::optional<std::string>> provider;
  tool_framework::Checked<std::optional<std::string>> model;
  tool_framework::Checked<json::Value> stages;
};
struct ChecklistValues {
  tool_framework::Checked<std::optional<std::string>> add;
  tool_framework::Checked<std::optional<std::string>> check;
  tool_framework::Checked<std::optional<std::string>> uncheck;
  tool_framework::Checked<std::optional<std::string>> remove;
};

// The values of any call's arguments that name them all.
template <class Args>
CardHistoryValues card_history_values(const Args& args) {
  return {.kinds = args.kinds, .since = args.since, .limit = args.limit};
}
template <class Args>
NewCardValues new_card_values(const Args& args) {
  return {.project = args.project, .title = args.title, .body = args.body};
}
template <class Args>
ProposalValues proposal_values(const Args& args) {
  return {.repo = args.repo, .description = args.description, .cards = args.cards};
}
template <class Args>
CardEditValues card_edit_values(const Args& args) {
  return {.card = args.card,
          .title = args.title,
          .body = args.body,
          .add_labels = args.add_labels,
          .remove_labels = args.remove_labels,
          .add_checks = args.add_checks,
          .remove_checks = args.remove_checks,
          .run_as_user = args.run_as_user,
          .provider = args.provider,
          .model = args.model,
          .stages = args.stages};
}
template <class Args>
ChecklistValues checklist_values(const Args& args) {
  return {.add = args.add, .check = args.check, .uncheck = args.uncheck, .remove = args.remove};
}

// What a card history keeps: its since time, then its limit, then its entry kinds.
Result<CardHistoryArgs> card_history_filter(const CardHistoryValues& values);

// A card to file: its project, its title of at most 200 characters, and its body.
Result<NewCardArgs> new_card_from(const NewCardValues& values);

// A project proposal over the project it copies; `move_cards` are already resolved.
Result<proto::FactoryProjectProposal> project_proposal_from(const ProposalValues& values,
                                                            const proto::FactoryProject& project,
                                                            std::vector<json::Uuid> move_cards);

// A card edit: the card, then each change in the order the tool lists them.
Result<CardEditArgs> card_edit_from(const CardEditValues& values);

// The one checklist change of add, check, uncheck or remove, over the card's checklist.
Result<proto::FactoryChecklistOp> checklist_change_from(
    const ChecklistValues& values, std::span<const proto::FactoryCheckItem> checklist);

}  // namespace korvel::factory
