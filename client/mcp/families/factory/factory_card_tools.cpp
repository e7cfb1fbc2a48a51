// The factory tools that change a card or file one: each reads its first arguments, fetches the
// whole board, finds the card or project there, builds one change request and sends it with a
// request id of its own; the node's rules decide, and its result message is the answer.

#include <fmt/format.h>

#include "client/factory/card_args.h"
#include "client/factory/card_calls.h"
#include "client/factory/card_edit.h"
#include "client/factory/card_list.h"
#include "client/factory/card_text.h"
#include "client/factory/names.h"
#include "client/factory/node/factory_requests.h"
#include "client/factory/step_args.h"
#include "client/mcp/families/factory/factory_tool_args.h"
#include "client/mcp/gen/factory_tools.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result_try.h"
#include "protocol/factory_cards.h"

namespace korvel::mcp::factory_tools {

namespace asio = boost::asio;

namespace {

// Gives the answer shared by the tools that change an existing card. The message Saved for a card
// titled Fix login reads: Saved: card, the full id, then "Fix login" in quotes and a full stop.
std::string card_sentence(std::string_view message, const proto::FactoryCard& card) {
  return fmt::format("{}: card {} \"{}\".", message, json::to_string(card.id), card.title);
}

// Sends the change and answers with the card sentence over the node's message.
asio::awaitable<Result<std::string>> change_card(const tool_framework::ToolContext& context,
                                                 const proto::FactoryCard& card,
                                                 const ClientMessage& request,
                                                 std::string request_id) {
  // The id passed here must be the one already placed inside request, so callers make it once and
  // use it for both. An error from the node leaves at this line, and the card sentence is never
  // built.
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, std::move(request_id)));
  co_return card_sentence(message, card);
}

}  // namespace

// Files a new card, always in the Backlog, whatever the caller asks. The card's own arguments and
// the list of dependencies are read before the fetch; the project and the dependency references
// can be resolved only against the board.
asio::awaitable<Result<std::string>> run(const FactoryFileCardArgs& typed,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto args, factory::new_card_from(factory::new_card_values(typed)));
  KORVEL_CO_ASSIGN_OR_RETURN(auto depends_on, tool_framework::judged(typed.depends_on));
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));
  // A card may wait on cards of any project, but only on cards still on the board.
  const auto live = factory::live_card_copies(board.cards);
  // References are resolved among the live cards only, so one that matches just a removed card is
  // not accepted. One failed reference ends the tool before anything is sent.
  KORVEL_CO_ASSIGN_OR_RETURN(auto dependencies, factory::resolve_card_refs(live, depends_on));
  proto::FactoryCard card = factory::new_agent_factory_card(
      project->id, args.title, std::move(args.body), proto::FactoryColumn::Backlog);
  card.depends_on = std::move(dependencies);
  std::string request_id = factory::factory_request_id("mcp-");
  // The request takes copies of the card and the id, because both are needed again: the id for the
  // send, the card's id and title for the answer.
  const ClientMessage request{ClientMessage::SaveFactoryCard{card, std::nullopt, request_id}};
  // Only success matters here, so the node's message is dropped and the tool gives its own
  // sentence. An error returns from this line, so the text below is reached only when the send
  // succeeded.
  KORVEL_CO_TRY(co_await factory::send_factory_tool_action(context.endpoint, request, request_id));
  co_return fmt::format(
      "Filed card {} \"{}\" in {}'s Backlog. The owner moves it to Ready when agents should take "
      "it.",
      json::to_string(card.id), card.title, project->name);
}

// A proposal is an ordinary Backlog card with its proposal field set, sent by the same message as
// a filed card. It creates no project by itself; that waits for the owner's approval.
asio::awaitable<Result<std::string>> run(const FactoryProposeProjectArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project_text, tool_framework::judged(args.project));
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await factory::fetch_factory_board(context.endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, project_text));
  // Cards to move are looked up among this project's cards, unlike the dependencies of a filed
  // card, which may come from any project.
  const auto cards = factory::project_card_copies(board.cards, *project);
  KORVEL_CO_ASSIGN_OR_RETURN(auto move_refs, tool_framework::judged(args.move_cards));
  KORVEL_CO_ASSIGN_OR_RETURN(auto move_cards, factory::resolve_card_refs(cards, move_refs));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto proposal, factory::project_proposal_from(factory::proposal_values(args), *project,
                                                    std::move(move_cards)));
  // The title and body are taken from the proposal first, because it is moved into the card just
  // below and must not be read after that. A repo named notes gives the title "New project notes";
  // a missing description gives an empty body.
  proto::FactoryCard card = factory::new_agent_factory_card(
      project->id, fmt::format("New project {}", proposal.repo), proposal.description.value_or(""),
      proto::FactoryColumn::Backlog);
  card.proposal = std::move(proposal);
  std::string request_id = factory::factory_request_id("mcp-");
  const ClientMessage request{ClientMessage::SaveFactoryCard{card, std::nullopt, request_id}};
  KORVEL_CO_TRY(co_await factory::send_factory_tool_action(context.endpoint, request, request_id));
  co_return fmt::format(
      "Proposed \"{}\" as card {} on {}. Nothing is created until the owner approves it.",
      card.title, json::to_string(card.id), project->name);
}

// The column is parsed before the fetch, so an unknown column name fails without a request. The
// note is read after the card is found, so a wrong card is reported before a bad note.
asio::awaitable<Result<std::string>> run(const FactoryMoveCardArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto column_text, tool_framework::judged(args.column));
  KORVEL_CO_ASSIGN_OR_RETURN(auto column, factory::parse_factory_column(column_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto note, tool_framework::judged(args.note));
  const proto::FactoryCard& card = *found.card;
  std::string request_id = factory::factory_request_id("mcp-move-");
  // The note is moved into the request and must not be read below this line. The column stays
  // usable, and the answer prints its view text, not the words the caller typed.
  const ClientMessage request{ClientMessage::MoveFactoryCard{
      card.id, column, std::string(), std::move(note), std::nullopt, request_id}};
  KORVEL_CO_TRY(co_await factory::send_factory_tool_action(context.endpoint, request, request_id));
  co_return fmt::format("Moved card {} \"{}\" to {}.", json::to_string(card.id), card.title,
                        factory::column_view_text(column));
}

// Puts a hold on the card in the name of the calling agent or session. The holder comes from the
// process environment and not from an argument, so a caller cannot name someone else through this
// tool.
asio::awaitable<Result<std::string>> run(const FactoryTakeCardArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  const proto::FactoryHolder holder = current_factory_holder();
  // Owner is what current_factory_holder falls back to when it finds no agent or session. A hold
  // needs one of those, so the tool stops here and sends nothing.
  if (std::holds_alternative<proto::FactoryHolder::Owner>(holder.value)) {
    co_return Error{
        "this agent runs outside a Korvel agent or terminal session, so there is nothing to hold "
        "the card for"};
  }
  std::string request_id = factory::factory_request_id("mcp-hold-");
  const ClientMessage request{
      ClientMessage::HoldFactoryCard{found.card->id, holder, false, std::nullopt, request_id}};
  co_return co_await change_card(context, *found.card, request, request_id);
}

// The reverse of taking a card. This tool does not compare the caller with the card's present
// holder; whether the release is allowed is the node's decision. The column is read after the card
// is found, so a wrong card is reported first.
asio::awaitable<Result<std::string>> run(const FactoryReleaseCardArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto column, factory::optional_column(args.column));
  std::string request_id = factory::factory_request_id("mcp-hold-");
  const ClientMessage request{
      ClientMessage::ReleaseFactoryCard{found.card->id, column, std::nullopt, request_id}};
  co_return co_await change_card(context, *found.card, request, request_id);
}

// Edits by replacement: the change is applied to a copy of the fetched card, and that complete
// card is sent with the same save message that files a new one. A field the edit leaves alone goes
// back as it was on the fetched board.
asio::awaitable<Result<std::string>> run(const FactoryEditCardArgs& typed,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto args, factory::card_edit_from(factory::card_edit_values(typed)));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, args.card));
  // Stage keys are checked against the fetched board and card before the edit is applied, so a key
  // that fails the check stops the tool with nothing sent.
  KORVEL_CO_TRY(factory::check_card_stage_keys(found.board, *found.card, args.edit.stages));
  KORVEL_CO_ASSIGN_OR_RETURN(auto edited, factory::apply_factory_card_edit(*found.card, args.edit));
  std::string request_id = factory::factory_request_id("mcp-edit-");
  const ClientMessage request{ClientMessage::SaveFactoryCard{edited, std::nullopt, request_id}};
  // Passes the edited card, not the fetched one, so if the edit changes the title the answer shows
  // the new title.
  co_return co_await change_card(context, edited, request, request_id);
}

// The comment is signed with the current holder. Unlike taking a card, this works without an agent
// or session: the comment then goes out under Owner.
asio::awaitable<Result<std::string>> run(const FactoryCommentArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, tool_framework::judged(args.text));
  std::string request_id = factory::factory_request_id("mcp-journal-");
  const ClientMessage request{ClientMessage::AddFactoryCardComment{
      found.card->id, std::move(text), current_factory_holder(), std::nullopt, request_id}};
  co_return co_await change_card(context, *found.card, request, request_id);
}

// Turns the arguments into one change to the checklist and sends only that change, not the whole
// card.
asio::awaitable<Result<std::string>> run(const FactoryChecklistArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  // The change is worked out against the card's present checklist, so the card must be fetched
  // first. Arguments that do not fit it end the tool here.
  KORVEL_CO_ASSIGN_OR_RETURN(auto op, factory::checklist_change_from(
                                          factory::checklist_values(args), found.card->checklist));
  std::string request_id = factory::factory_request_id("mcp-journal-");
  const ClientMessage request{ClientMessage::EditFactoryChecklist{
      found.card->id, std::move(op), current_factory_holder(), std::nullopt, request_id}};
  co_return co_await change_card(context, *found.card, request, request_id);
}

// Asks for the card's step to be run and returns with the node's message, without waiting for the
// step to finish. A caller that wants the outcome has to read the card's history later.
asio::awaitable<Result<std::string>> run(const FactoryRunStepArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto sha, tool_framework::judged(args.script_sha256));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  std::string request_id = factory::factory_request_id("mcp-step-");
  // The request is built from the fetched card and the hash the caller gave, and an error here
  // means that nothing is sent. The id is passed as a copy, so it is still whole when it is moved
  // into the send below.
  KORVEL_CO_ASSIGN_OR_RETURN(auto step,
                             factory::run_step_request_for_card(*found.card, sha, request_id));
  const ClientMessage request{std::move(step)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, std::move(request_id)));
  co_return fmt::format("{}: card {} \"{}\". Its result lands in the card's history.", message,
                        json::to_string(found.card->id), found.card->title);
}

// Records one acceptance check as passed or failed. All four arguments are read before the fetch,
// so a bad one costs no request; the check itself can be found only on the fetched card.
asio::awaitable<Result<std::string>> run(const FactoryCheckResultArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card_text, tool_framework::judged(args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto check_text, tool_framework::judged(args.check));
  KORVEL_CO_ASSIGN_OR_RETURN(auto passed, tool_framework::judged(args.passed));
  KORVEL_CO_ASSIGN_OR_RETURN(auto note, tool_framework::judged(args.note));
  KORVEL_CO_ASSIGN_OR_RETURN(auto found,
                             co_await factory::fetch_board_card(context.endpoint, card_text));
  KORVEL_CO_ASSIGN_OR_RETURN(auto check,
                             factory::resolve_acceptance_check(*found.card, check_text));
  std::string request_id = factory::factory_request_id("mcp-check-");
  // The message carries the check's id, while the answer shows its text. A note that was left out
  // is sent as an empty string.
  const ClientMessage request{ClientMessage::SetFactoryCheckResult{
      found.card->id, check->id, passed, note.value_or(""), std::nullopt, request_id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await factory::send_factory_tool_action(
                                               context.endpoint, request, request_id));
  // For a check with the text Builds and passed false, the answer is the node's message, a colon,
  // then "Builds" failed.
  co_return fmt::format("{}: \"{}\" {}.", message, check->text, passed ? "passed" : "failed");
}

}  // namespace korvel::mcp::factory_tools
