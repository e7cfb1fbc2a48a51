/*
 * Turns the checked arguments of the factory tools into the plain values and requests that the
 * factory code works with. Each argument is first opened with judged, which gives its value or its
 * error, and the first error ends the function, so the order of the steps decides which of several
 * mistakes the agent hears about. Parsing of words, limits and board lookups is left mostly to the
 * factory functions. Two entry points start from raw JSON, read it into the typed arguments and
 * then go through the same typed functions. The holder lookup stands apart and reads the
 * environment.
 */
#include "client/mcp/tools/factory/factory_tool_args.h"

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/names.h"
#include "client/mcp/tools/agent_context/agent_context_tools.h"
#include "client/tools/tool_args.h"

namespace korvel::mcp {

// There are three outcomes: an error, success with no column, and success with a column. Callers
// have to test the result first and the optional inside it second.
Result<std::optional<proto::FactoryColumn>> optional_column(
    const Checked<std::optional<std::string>>& word) {
  auto text = judged(word);
  if (!text) return std::move(text).error();
  // Only an argument that was left out counts as no column. A word that was given goes to the
  // parser, even an empty one.
  if (!*text) return std::optional<proto::FactoryColumn>{};
  auto column = factory::parse_factory_column(**text);
  if (!column) return std::move(column).error();
  return std::optional<proto::FactoryColumn>{*column};
}

Result<factory::CardListSwitches> card_fields(const Checked<std::vector<std::string>>& words) {
  auto given = judged(words);
  if (!given) return std::move(given).error();
  factory::CardListSwitches switches;
  // Words must match exactly, so "Brief" is an unknown field. Repeating a word changes nothing, an
  // empty list leaves the switches at their defaults, and one unknown word fails the whole call.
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
  // The since text is parsed before limit and kinds are even judged, so a bad time is reported
  // ahead of a bad limit.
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
  // The title is checked before the body is judged, so a title that does not fit is the error
  // reported when both are wrong.
  if (auto fits = factory::check_new_card_title(*title); !fits) return std::move(fits).error();
  auto body = judged(args.body);
  if (!body) return std::move(body).error();
  // A missing body becomes an empty string, so the code that builds the card needs no case for it.
  return factory::NewCardArgs{std::move(*project), std::move(*title), body->value_or("")};
}

Result<proto::FactoryProjectProposal> project_proposal_from(
    const factory_tools::FactoryProposeProjectArgs& args, const proto::FactoryProject& project,
    std::vector<json::Uuid> move_cards) {
  proto::FactoryProjectProposal out;
  auto repo_text = judged(args.repo);
  if (!repo_text) return std::move(repo_text).error();
  // The repo is judged together with the project being copied, which is why the caller must have
  // resolved that project first.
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
  // These ids are taken over without a check; the caller resolves them against the board
  // beforehand.
  out.move_cards = std::move(move_cards);
  return out;
}

Result<factory::CardEditArgs> card_edit_from(const factory_tools::FactoryEditCardArgs& args) {
  factory::CardEditArgs out;
  auto card = judged(args.card);
  if (!card) return std::move(card).error();
  out.card = std::move(*card);
  factory::FactoryCardEdit& edit = out.edit;
  // Opens one argument and moves its value into the edit, or hands back its error. Generic
  // parameters let it serve both text and list fields. Checks and stages need a conversion as
  // well, so they are written out between these calls to keep the order of judging.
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
  // The raw check values are converted before remove_checks is looked at, so a malformed new check
  // is reported first.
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
  // Pairs each argument with the field it fills. The order add, check, uncheck, remove also
  // decides which bad argument is reported first.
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
  // The loop does not count how many changes were given; all four fields go on together with the
  // card's checklist, and the operation or the error comes from there.
  return factory::checklist_op(change, checklist);
}

Result<factory::BacklogDutyArgs> backlog_duty_from(
    const factory_tools::FactorySetBacklogDutyArgs& args) {
  factory::BacklogDutyArgs out;
  auto employee = judged(args.employee);
  if (!employee) return std::move(employee).error();
  out.employee = std::move(*employee);
  auto team = judged(args.team);
  if (!team) return std::move(team).error();
  out.team = std::move(*team);
  auto mode_text = judged(args.mode);
  if (!mode_text) return std::move(mode_text).error();
  auto mode = factory::parse_backlog_mode(*mode_text);
  if (!mode) return std::move(mode).error();
  out.mode = *mode;
  auto max_cards = judged(args.max_cards);
  if (!max_cards) return std::move(max_cards).error();
  if (*max_cards) {
    // The value is tested before it is narrowed to 32 bits: 4294967295 still passes, while
    // 4294967296 is refused, as the cast would turn it into 0. When max_cards is left out, the
    // field keeps its default.
    if (**max_cards > 0xffffffffULL) return Error{"max_cards must be a whole number"};
    out.max_cards = static_cast<std::uint32_t>(**max_cards);
  }
  auto labels = judged(args.labels);
  if (!labels) return std::move(labels).error();
  out.labels = std::move(*labels);
  auto skip = judged(args.skip_labels);
  if (!skip) return std::move(skip).error();
  out.skip_labels = std::move(*skip);
  return out;
}

Result<factory::TeamRequest> team_action_from(const proto::FactoryBoard& board,
                                              const factory_tools::FactoryTeamActionArgs& args,
                                              std::string request_id) {
  auto team = judged(args.team);
  if (!team) return std::move(team).error();
  auto action = judged(args.action);
  if (!action) return std::move(action).error();
  auto employee = judged(args.employee);
  if (!employee) return std::move(employee).error();
  // Names are passed on as given, since finding the team and employee needs the board. The id is
  // moved into the request, so a caller that needs it for sending must keep a copy.
  return factory::team_action_request(board, *team, *action, *employee, std::move(request_id));
}

Result<factory::TeamRequest> team_message_from(const proto::FactoryBoard& board,
                                               const factory_tools::FactoryTeamMessageArgs& args,
                                               std::string request_id) {
  auto team = judged(args.team);
  if (!team) return std::move(team).error();
  auto to = judged(args.to);
  if (!to) return std::move(to).error();
  auto text = judged(args.text);
  if (!text) return std::move(text).error();
  // Recipient and text are only lent here, because both are moved into the request at the end. The
  // target is settled before about_project is judged, so a wrong team or recipient is reported
  // first.
  auto target = factory::team_message_target(board, *team, *to, *text);
  if (!target) return std::move(target).error();
  auto about = judged(args.about_project);
  if (!about) return std::move(about).error();
  // The project is looked up with the target already known, so this step cannot come before the
  // one that finds the target.
  auto project = factory::team_message_project(board, *target, *about);
  if (!project) return std::move(project).error();
  return factory::team_message_request(*target, *project, std::move(*to), std::move(*text),
                                       std::move(request_id));
}

Result<factory::BacklogDutyArgs> backlog_duty_from_arguments(const json::Value& arguments) {
  auto args = factory_tools::read_factory_set_backlog_duty_args(arguments);
  // Only the message of the reader's error is carried over into the new error.
  if (!args) return Error{args.error().message};
  return backlog_duty_from(*args);
}

Result<factory::TeamRequest> team_request_from_arguments(const proto::FactoryBoard& board,
                                                         std::string_view tool,
                                                         const json::Value& arguments,
                                                         std::string request_id) {
  // The tool name picks which argument reader runs, and the typed function for that tool does the
  // rest.
  if (tool == "korvel_factory_team_action") {
    auto args = factory_tools::read_factory_team_action_args(arguments);
    if (!args) return Error{args.error().message};
    return team_action_from(board, *args, std::move(request_id));
  }
  if (tool == "korvel_factory_team_message") {
    auto args = factory_tools::read_factory_team_message_args(arguments);
    if (!args) return Error{args.error().message};
    return team_message_from(board, *args, std::move(request_id));
  }
  // The team is judged first, as for the team tools.
  auto args = factory_tools::read_factory_team_action_args(arguments);
  // Every path from here on returns an error. For a tool named "x" with unreadable arguments or a
  // bad team, that error comes first; otherwise the answer is "not a team tool: x".
  if (!args) return Error{args.error().message};
  if (auto team = judged(args->team); !team) return std::move(team).error();
  return Error{fmt::format("not a team tool: {}", tool)};
}

// Callers always get a holder: when the ids give none, it is the owner. Code that needs a real
// agent or session must therefore test for Owner, as taking a card does.
proto::FactoryHolder current_factory_holder() {
  auto holder = factory::caller_holder_from_ids(env_uuid("AGENT_ID"), env_uuid("SESSION_ID"));
  return holder ? *holder : proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace korvel::mcp
