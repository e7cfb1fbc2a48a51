#include "client/mcp/tools/factory/factory_tool_args.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/names.h"
#include "client/mcp/tools/agent_context/agent_context_tools.h"
#include "client/tools/tool_args.h"

namespace korvel::mcp {

Result<std::optional<proto::FactoryColumn>> optional_column(
    const Checked<std::optional<std::string>>& word) {
  auto text = judged(word);
  if (!text) return std::move(text).error();
  if (!*text) return std::optional<proto::FactoryColumn>{};
  auto column = factory::parse_factory_column(**text);
  if (!column) return std::move(column).error();
  return std::optional<proto::FactoryColumn>{*column};
}

Result<factory::CardListSwitches> card_fields(const Checked<std::vector<std::string>>& words) {
  auto given = judged(words);
  if (!given) return std::move(given).error();
  factory::CardListSwitches switches;
  for (const std::string& word : *given) {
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

Result<factory::CardHistoryArgs> card_history_filter(
    const factory_tools::FactoryCardHistoryArgs& args) {
  auto since_text = judged(args.since);
  if (!since_text) return std::move(since_text).error();
  auto since = factory::history_since(*since_text);
  if (!since) return std::move(since).error();
  auto limit = judged(args.limit);
  if (!limit) return std::move(limit).error();
  auto kinds = judged(args.kinds);
  if (!kinds) return std::move(kinds).error();
  return factory::CardHistoryArgs{factory::history_kinds(std::move(*kinds)),
                                  static_cast<std::size_t>(*limit), *since};
}

Result<factory::NewCardArgs> new_card_from(const factory_tools::FactoryFileCardArgs& args) {
  auto project = judged(args.project);
  if (!project) return std::move(project).error();
  auto title = judged(args.title);
  if (!title) return std::move(title).error();
  if (auto fits = factory::check_new_card_title(*title); !fits) return std::move(fits).error();
  auto body = judged(args.body);
  if (!body) return std::move(body).error();
  return factory::NewCardArgs{std::move(*project), std::move(*title), body->value_or("")};
}

Result<proto::FactoryProjectProposal> project_proposal_from(
    const factory_tools::FactoryProposeProjectArgs& args, const proto::FactoryProject& project,
    std::vector<json::Uuid> move_cards) {
  proto::FactoryProjectProposal out;
  auto repo_text = judged(args.repo);
  if (!repo_text) return std::move(repo_text).error();
  auto repo = factory::proposal_repo(std::move(*repo_text), project);
  if (!repo) return std::move(repo).error();
  out.repo = std::move(*repo);
  auto card_values = judged(args.cards);
  if (!card_values) return std::move(card_values).error();
  auto cards = factory::proposed_cards(*card_values);
  if (!cards) return std::move(cards).error();
  out.cards = std::move(*cards);
  auto description = judged(args.description);
  if (!description) return std::move(description).error();
  out.description = std::move(*description);
  out.move_cards = std::move(move_cards);
  return out;
}

Result<factory::CardEditArgs> card_edit_from(const factory_tools::FactoryEditCardArgs& args) {
  factory::CardEditArgs out;
  auto card = judged(args.card);
  if (!card) return std::move(card).error();
  out.card = std::move(*card);
  factory::FactoryCardEdit& edit = out.edit;
  const auto take = [](const auto& checked, auto& into) -> Status<> {
    auto value = judged(checked);
    if (!value) return std::move(value).error();
    into = std::move(*value);
    return Unit{};
  };
  if (auto s = take(args.title, edit.title); !s) return std::move(s).error();
  if (auto s = take(args.body, edit.body); !s) return std::move(s).error();
  if (auto s = take(args.add_labels, edit.add_labels); !s) return std::move(s).error();
  if (auto s = take(args.remove_labels, edit.remove_labels); !s) return std::move(s).error();
  auto check_values = judged(args.add_checks);
  if (!check_values) return std::move(check_values).error();
  auto checks = factory::acceptance_check_inputs(*check_values);
  if (!checks) return std::move(checks).error();
  edit.add_checks = std::move(*checks);
  if (auto s = take(args.remove_checks, edit.remove_checks); !s) return std::move(s).error();
  if (auto s = take(args.run_as_user, edit.run_as_user); !s) return std::move(s).error();
  if (auto s = take(args.provider, edit.provider); !s) return std::move(s).error();
  if (auto s = take(args.model, edit.model); !s) return std::move(s).error();
  auto stage_value = judged(args.stages);
  if (!stage_value) return std::move(stage_value).error();
  auto stages = factory::stage_modes_from_object(*stage_value);
  if (!stages) return std::move(stages).error();
  edit.stages = std::move(*stages);
  return out;
}

Result<proto::FactoryChecklistOp> checklist_change_from(
    const factory_tools::FactoryChecklistArgs& args,
    std::span<const proto::FactoryCheckItem> checklist) {
  factory::ChecklistChange change;
  const std::pair<const Checked<std::optional<std::string>>*, std::optional<std::string>*> texts[] =
      {{&args.add, &change.add},
       {&args.check, &change.check},
       {&args.uncheck, &change.uncheck},
       {&args.remove, &change.remove}};
  for (const auto& [checked, into] : texts) {
    auto text = judged(*checked);
    if (!text) return std::move(text).error();
    *into = std::move(*text);
  }
  return factory::checklist_op(change, checklist);
}

proto::FactoryHolder current_factory_holder() {
  auto holder = factory::caller_holder_from_ids(env_uuid("AGENT_ID"), env_uuid("SESSION_ID"));
  return holder ? *holder : proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace korvel::mcp
