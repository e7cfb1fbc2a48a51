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
#include "client/mcp/gen/factory_tools.h"
#include "client/mcp/tools/factory/factory_tool_args.h"
#include "client/tools/tool_args.h"
#include "client/tools/tool_context.h"
#include "protocol/factory_cards.h"

namespace korvel::mcp::factory_tools {

namespace asio = boost::asio;

namespace {

// With message "Saved" and title "Fix login" this reads: Saved: card, the id, "Fix login" in
// quotes, then a full stop. The title goes in unescaped, so quotes inside it show as they are.
std::string card_sentence(std::string_view message, const proto::FactoryCard& card) {
  return fmt::format("{}: card {} \"{}\".", message, json::to_string(card.id), card.title);
}

// Sends the change and answers with the card sentence over the node's message.
asio::awaitable<Result<std::string>> change_card(const ToolContext& context,
                                                 const proto::FactoryCard& card,
                                                 const ClientMessage& request,
                                                 std::string request_id) {
  // The caller has already put this same id into the request; here it goes along a second time by
  // itself. Card and request are references held across the wait, which works because each caller
  // awaits this coroutine at once and keeps both alive in its own frame.
  auto message =
      co_await send_factory_tool_action(context.endpoint, request, std::move(request_id));
  if (!message) co_return std::move(message).error();
  co_return card_sentence(*message, card);
}

}  // namespace

// The card's own arguments are judged before the board is fetched, so a call with a bad title or
// reference list ends without asking the node. Project and dependency names can only be resolved
// afterwards, against the fetched board.
asio::awaitable<Result<std::string>> run(const FactoryFileCardArgs& typed, ToolContext& context) {
  auto args = factory::new_card_from(factory::new_card_values(typed));
  if (!args) co_return std::move(args).error();
  auto depends_on = judged(typed.depends_on);
  if (!depends_on) co_return std::move(depends_on).error();
  auto board = co_await fetch_factory_board(context.endpoint);
  if (!board) co_return std::move(board).error();
  auto project = factory::resolve_factory_project_by_name(board->projects, args->project);
  if (!project) co_return std::move(project).error();
  // A card may wait on cards of any project, but only on cards still on the board.
  const auto live = factory::live_card_copies(board->cards);
  // An error here ends the call before a card is built, so no card is filed with only part of the
  // dependencies it was given.
  auto dependencies = factory::resolve_card_refs(live, *depends_on);
  if (!dependencies) co_return std::move(dependencies).error();
  // The body is moved out of the arguments here and must not be read from them again. The title is
  // copied, and the answer below takes it from the card.
  proto::FactoryCard card = factory::new_agent_factory_card(
      (*project)->id, args->title, std::move(args->body), proto::FactoryColumn::Backlog);
  card.depends_on = std::move(*dependencies);
  std::string request_id = factory_request_id("mcp-");
  // Card and id are both copied into the request: the id is needed again for sending, and the
  // card's id and title for the answer.
  const ClientMessage request{ClientMessage::SaveFactoryCard{card, std::nullopt, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  // The node's own message is dropped here; it is only tested for success, and the answer tells
  // the agent where the card went and who moves it on.
  co_return fmt::format(
      "Filed card {} \"{}\" in {}'s Backlog. The owner moves it to Ready when agents should take "
      "it.",
      json::to_string(card.id), card.title, (*project)->name);
}

// A project proposal travels as an ordinary Backlog card with its proposal field set, so it is
// saved by the same request as a filed card. Only the project name is judged before the fetch; the
// other arguments wait until that project is found.
asio::awaitable<Result<std::string>> run(const FactoryProposeProjectArgs& args,
                                         ToolContext& context) {
  auto project_text = judged(args.project);
  if (!project_text) co_return std::move(project_text).error();
  auto board = co_await fetch_factory_board(context.endpoint);
  if (!board) co_return std::move(board).error();
  auto project = factory::resolve_factory_project_by_name(board->projects, *project_text);
  if (!project) co_return std::move(project).error();
  // Cards to move are looked up among this project's cards alone, unlike the dependencies of a
  // filed card, which may belong to any project.
  const auto cards = factory::project_card_copies(board->cards, **project);
  auto move_refs = judged(args.move_cards);
  if (!move_refs) co_return std::move(move_refs).error();
  auto move_cards = factory::resolve_card_refs(cards, *move_refs);
  if (!move_cards) co_return std::move(move_cards).error();
  // The moved cards are resolved before this call, so a bad card reference is reported ahead of a
  // bad repo, card list or description.
  auto proposal = factory::project_proposal_from(factory::proposal_values(args), **project,
                                                 std::move(*move_cards));
  if (!proposal) co_return std::move(proposal).error();
  // This must come before the proposal is moved into the card, since title and body are read from
  // it. A repo "tools" gives the title "New project tools"; a proposal without a description gives
  // an empty body.
  proto::FactoryCard card = factory::new_agent_factory_card(
      (*project)->id, fmt::format("New project {}", proposal->repo),
      proposal->description.value_or(""), proto::FactoryColumn::Backlog);
  card.proposal = std::move(*proposal);
  std::string request_id = factory_request_id("mcp-");
  const ClientMessage request{ClientMessage::SaveFactoryCard{card, std::nullopt, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  co_return fmt::format(
      "Proposed \"{}\" as card {} on {}. Nothing is created until the owner approves it.",
      card.title, json::to_string(card.id), (*project)->name);
}

asio::awaitable<Result<std::string>> run(const FactoryMoveCardArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto column_text = judged(args.column);
  if (!column_text) co_return std::move(column_text).error();
  // The column word is parsed before the board is fetched, so an unknown column fails without a
  // request. The note is judged only after the card is found, so a wrong card is reported before a
  // wrong note.
  auto column = factory::parse_factory_column(*column_text);
  if (!column) co_return std::move(column).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  auto note = judged(args.note);
  if (!note) co_return std::move(note).error();
  // This is a reference and not a copy, so the fetched result has to stay alive until the answer
  // is formatted.
  const proto::FactoryCard& card = *found->card;
  std::string request_id = factory_request_id("mcp-move-");
  const ClientMessage request{ClientMessage::MoveFactoryCard{
      card.id, *column, std::string(), std::move(*note), std::nullopt, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  // The column named is the one that was asked for, not one read back from the node, and id and
  // title come from the copy fetched before the move.
  co_return fmt::format("Moved card {} \"{}\" to {}.", json::to_string(card.id), card.title,
                        factory::column_view_text(*column));
}

asio::awaitable<Result<std::string>> run(const FactoryTakeCardArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  // The holder comes from the ids in this process's environment, not from an argument, so an agent
  // cannot name another holder in the call.
  const proto::FactoryHolder holder = current_factory_holder();
  // Owner is what the lookup falls back to when it finds neither an agent nor a session. Taking a
  // card needs one of those, so the call ends here with nothing sent.
  if (std::holds_alternative<proto::FactoryHolder::Owner>(holder.value)) {
    co_return Error{
        "this agent runs outside a Korvel agent or terminal session, so there is nothing to hold "
        "the card for"};
  }
  std::string request_id = factory_request_id("mcp-hold-");
  const ClientMessage request{
      ClientMessage::HoldFactoryCard{found->card->id, holder, false, std::nullopt, request_id}};
  co_return co_await change_card(context, *found->card, request, request_id);
}

asio::awaitable<Result<std::string>> run(const FactoryReleaseCardArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  // The column is read after the card is found, so an unknown card is reported before an unknown
  // column. Unlike taking a card, the release request names no holder, and a call from outside a
  // session is not refused here.
  auto column = factory::optional_column(args.column);
  if (!column) co_return std::move(column).error();
  std::string request_id = factory_request_id("mcp-hold-");
  const ClientMessage request{
      ClientMessage::ReleaseFactoryCard{found->card->id, *column, std::nullopt, request_id}};
  co_return co_await change_card(context, *found->card, request, request_id);
}

asio::awaitable<Result<std::string>> run(const FactoryEditCardArgs& typed, ToolContext& context) {
  // The whole edit is read before the fetch; what depends on the board, the stage keys and the
  // card's present content, is checked after it.
  auto args = factory::card_edit_from(factory::card_edit_values(typed));
  if (!args) co_return std::move(args).error();
  auto found = co_await fetch_board_card(context.endpoint, args->card);
  if (!found) co_return std::move(found).error();
  // Which stage keys fit depends on the board and the card, so they are checked here, before the
  // edit is applied.
  auto stages = factory::check_card_stage_keys(found->board, *found->card, args->edit.stages);
  if (!stages) co_return std::move(stages).error();
  // The edit is applied on this side to the fetched card. The node then receives the complete
  // resulting card in a save request, not a list of changes.
  auto edited = factory::apply_factory_card_edit(*found->card, args->edit);
  if (!edited) co_return std::move(edited).error();
  std::string request_id = factory_request_id("mcp-edit-");
  const ClientMessage request{ClientMessage::SaveFactoryCard{*edited, std::nullopt, request_id}};
  // The edited card is passed on, not the fetched one, so after a change of title from "A" to "B"
  // the answer says "B".
  co_return co_await change_card(context, *edited, request, request_id);
}

asio::awaitable<Result<std::string>> run(const FactoryCommentArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  auto text = judged(args.text);
  if (!text) co_return std::move(text).error();
  std::string request_id = factory_request_id("mcp-journal-");
  // The comment is signed with the caller's holder. Outside an agent or session that is the owner,
  // which is accepted here although taking a card refuses it.
  const ClientMessage request{ClientMessage::AddFactoryCardComment{
      found->card->id, std::move(*text), current_factory_holder(), std::nullopt, request_id}};
  co_return co_await change_card(context, *found->card, request, request_id);
}

asio::awaitable<Result<std::string>> run(const FactoryChecklistArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  // The change is worked out against the checklist as just fetched, so the card must be found
  // first. Only this one operation is sent, not the whole list.
  auto op = factory::checklist_change_from(factory::checklist_values(args), found->card->checklist);
  if (!op) co_return std::move(op).error();
  std::string request_id = factory_request_id("mcp-journal-");
  const ClientMessage request{ClientMessage::EditFactoryChecklist{
      found->card->id, std::move(*op), current_factory_holder(), std::nullopt, request_id}};
  co_return co_await change_card(context, *found->card, request, request_id);
}

asio::awaitable<Result<std::string>> run(const FactoryRunStepArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto sha = judged(args.script_sha256);
  if (!sha) co_return std::move(sha).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  std::string request_id = factory_request_id("mcp-step-");
  // The request is built from the fetched card and the given script hash, and an error here means
  // nothing is sent. The id is passed without a move because the send below still needs it; that
  // is its last use.
  auto step = factory::run_step_request_for_card(*found->card, *sha, request_id);
  if (!step) co_return std::move(step).error();
  const ClientMessage request{std::move(*step)};
  auto message =
      co_await send_factory_tool_action(context.endpoint, request, std::move(request_id));
  if (!message) co_return std::move(message).error();
  // This answer carries the node's message on the request, not the outcome of the step, so it
  // points the agent to the card's history.
  co_return fmt::format("{}: card {} \"{}\". Its result lands in the card's history.", *message,
                        json::to_string(found->card->id), found->card->title);
}

// All four arguments are judged before the fetch, so a malformed call fails without a request;
// only the check itself has to be looked up on the card.
asio::awaitable<Result<std::string>> run(const FactoryCheckResultArgs& args, ToolContext& context) {
  auto card_text = judged(args.card);
  if (!card_text) co_return std::move(card_text).error();
  auto check_text = judged(args.check);
  if (!check_text) co_return std::move(check_text).error();
  auto passed = judged(args.passed);
  if (!passed) co_return std::move(passed).error();
  auto note = judged(args.note);
  if (!note) co_return std::move(note).error();
  auto found = co_await fetch_board_card(context.endpoint, *card_text);
  if (!found) co_return std::move(found).error();
  auto check = factory::resolve_acceptance_check(*found->card, *check_text);
  if (!check) co_return std::move(check).error();
  std::string request_id = factory_request_id("mcp-check-");
  // The check is sent by its id, whatever text the agent used to name it. A missing note is sent
  // as an empty string.
  const ClientMessage request{ClientMessage::SetFactoryCheckResult{
      found->card->id, (*check)->id, *passed, note->value_or(""), std::nullopt, request_id}};
  auto message = co_await send_factory_tool_action(context.endpoint, request, request_id);
  if (!message) co_return std::move(message).error();
  // The stored text of the check is shown, so the agent sees which one was matched. With message
  // "Saved" and a check "builds" that passed, the answer is: Saved: "builds" passed.
  co_return fmt::format("{}: \"{}\" {}.", *message, (*check)->text, *passed ? "passed" : "failed");
}

}  // namespace korvel::mcp::factory_tools
