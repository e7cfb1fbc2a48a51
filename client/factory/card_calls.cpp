/*
 * Unwraps the values a card call has read and builds the typed input for listing, history, filing,
 * proposing, editing or a checklist change. A value that could not be read carries its error until
 * judged is called on it, and the macro then returns that error at once. The order of the
 * statements therefore decides which error a caller sees when several values are wrong. Reordering
 * them changes behaviour even where the results do not depend on each other.
 */
#include "client/factory/card_calls.h"

#include <fmt/format.h>

#include <utility>

#include "client/factory/names.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"

namespace korvel::factory {

using tool_framework::judged;

Result<std::optional<proto::FactoryColumn>> optional_column(
    const tool_framework::Checked<std::optional<std::string>>& word) {
  KORVEL_ASSIGN_OR_RETURN(const auto text, judged(word));
  // No word is a success with an empty column, which callers can tell from an unknown word, an
  // error.
  if (!text) return std::optional<proto::FactoryColumn>{};
  KORVEL_ASSIGN_OR_RETURN(const proto::FactoryColumn column, parse_factory_column(*text));
  return std::optional<proto::FactoryColumn>{column};
}

Result<CardListSwitches> card_fields(
    const tool_framework::Checked<std::vector<std::string>>& words) {
  KORVEL_ASSIGN_OR_RETURN(const auto given, judged(words));
  CardListSwitches switches;
  // A repeated word sets the same switch again and does no harm; one unknown word refuses the
  // whole list.
  for (const std::string& word : given) {
    if (word == "brief") {
      switches.brief = true;
    } else if (word == "checklist") {
      switches.checklist = true;
    } else if (word == "acceptance") {
      switches.acceptance = true;
    } else {
      return Error{fmt::format("unknown field {}: use brief, checklist or acceptance", word)};
    }
  }
  return switches;
}

Result<CardHistoryArgs> card_history_filter(const CardHistoryValues& values) {
  KORVEL_ASSIGN_OR_RETURN(const auto since_text, judged(values.since));
  // The since text is parsed before the limit is judged, so an unreadable time is reported ahead
  // of a bad limit, and both ahead of bad kinds.
  KORVEL_ASSIGN_OR_RETURN(const auto since, history_since(since_text));
  KORVEL_ASSIGN_OR_RETURN(const auto limit, judged(values.limit));
  KORVEL_ASSIGN_OR_RETURN(auto kinds, judged(values.kinds));
  return CardHistoryArgs{history_kinds(std::move(kinds)), static_cast<std::size_t>(limit), since};
}

Result<NewCardArgs> new_card_from(const NewCardValues& values) {
  KORVEL_ASSIGN_OR_RETURN(std::string project, judged(values.project));
  KORVEL_ASSIGN_OR_RETURN(std::string title, judged(values.title));
  // The length is checked before the body is judged, so an overlong title wins over a bad body.
  KORVEL_TRY(check_new_card_title(title));
  KORVEL_ASSIGN_OR_RETURN(auto body, judged(values.body));
  // An absent body and an empty one both become the empty string here, unlike in an edit.
  return NewCardArgs{std::move(project), std::move(title), std::move(body).value_or("")};
}

Result<proto::FactoryProjectProposal> project_proposal_from(const ProposalValues& values,
                                                            const proto::FactoryProject& project,
                                                            std::vector<json::Uuid> move_cards) {
  proto::FactoryProjectProposal out;
  KORVEL_ASSIGN_OR_RETURN(std::string repo_text, judged(values.repo));
  // The bare name is completed from the project before the cards are judged, so a repository error
  // comes before any card error.
  KORVEL_ASSIGN_OR_RETURN(out.repo, proposal_repo(std::move(repo_text), project));
  KORVEL_ASSIGN_OR_RETURN(const auto card_values, judged(values.cards));
  KORVEL_ASSIGN_OR_RETURN(out.cards, proposed_cards(card_values));
  KORVEL_ASSIGN_OR_RETURN(out.description, judged(values.description));
  out.move_cards = std::move(move_cards);
  return out;
}

Result<CardEditArgs> card_edit_from(const CardEditValues& values) {
  CardEditArgs out;
  KORVEL_ASSIGN_OR_RETURN(out.card, judged(values.card));
  FactoryCardEdit& edit = out.edit;
  // The optional texts stay optional: an absent title leaves the card's title alone, while an
  // empty one is passed on and refused when the edit is applied.
  KORVEL_ASSIGN_OR_RETURN(edit.title, judged(values.title));
  KORVEL_ASSIGN_OR_RETURN(edit.body, judged(values.body));
  KORVEL_ASSIGN_OR_RETURN(edit.add_labels, judged(values.add_labels));
  KORVEL_ASSIGN_OR_RETURN(edit.remove_labels, judged(values.remove_labels));
  KORVEL_ASSIGN_OR_RETURN(const auto check_values, judged(values.add_checks));
  // Parsed right after being judged, so a malformed check is reported before a bad remove_checks.
  KORVEL_ASSIGN_OR_RETURN(edit.add_checks, acceptance_check_inputs(check_values));
  KORVEL_ASSIGN_OR_RETURN(edit.remove_checks, judged(values.remove_checks));
  KORVEL_ASSIGN_OR_RETURN(edit.run_as_user, judged(values.run_as_user));
  KORVEL_ASSIGN_OR_RETURN(edit.provider, judged(values.provider));
  KORVEL_ASSIGN_OR_RETURN(edit.model, judged(values.model));
  KORVEL_ASSIGN_OR_RETURN(const json::Value stage_value, judged(values.stages));
  KORVEL_ASSIGN_OR_RETURN(edit.stages, stage_modes_from_object(stage_value));
  return out;
}

Result<proto::FactoryChecklistOp> checklist_change_from(
    const ChecklistValues& values, std::span<const proto::FactoryCheckItem> checklist) {
  ChecklistChange change;
  // Pairs each value with the field it fills, in the order errors are reported: add, check,
  // uncheck, remove. The pointers refer to the caller's values and the local change, which both
  // outlive the loop.
  const std::pair<const tool_framework::Checked<std::optional<std::string>>*,
                  std::optional<std::string>*>
      texts[] = {{&values.add, &change.add},
                 {&values.check, &change.check},
                 {&values.uncheck, &change.uncheck},
                 {&values.remove, &change.remove}};
  for (const auto& [checked, into] : texts) {
    KORVEL_ASSIGN_OR_RETURN(*into, judged(*checked));
  }
  // Reached once all four are readable, so the choice between them is made with the full change in
  // view.
  return checklist_op(change, checklist);
}

}  // namespace korvel::factory
