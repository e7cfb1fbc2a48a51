// `korvel factory card add|edit|check|move|take|retry|release`: each fetches the board, finds
// the card or project it names, and sends one change.

#include <boost/asio/awaitable.hpp>

#include <ostream>

#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/commands/product_variables.h"
#include "client/factory/agent_choice.h"
#include "client/factory/card_edit.h"
#include "client/factory/card_text.h"
#include "client/factory/names.h"
#include "client/factory/stages.h"
#include "client/factory/step_args.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;
using C = ClientMessage;

namespace {

// The agent of KORVEL_AGENT_ID, else the session of KORVEL_SESSION_ID, else the person at the
// terminal.
proto::FactoryHolder holder_from_environment() {
  // The agent id goes in first and the session id second. Swapped, an agent's id would be handed
  // over as a session's.
  if (auto holder = factory::caller_holder_from_ids(reports::read_env_uuid("AGENT_ID"),
                                                    reports::read_env_uuid("SESSION_ID"))) {
    return *holder;
  }
  // Reached when the two ids yield no holder, so a plain terminal with neither variable set takes
  // the card as its owner.
  return proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace

// Each name and option is resolved before the single save request goes out, so a bad project,
// board, column, user or agent ends the command with nothing saved. The coroutine holds args and
// context by reference, so the caller must keep both alive until it finishes.
asio::awaitable<Status<>> run(const f::CardAdd& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));
  // Stays empty when no board is named, and the card then keeps whatever board_id new_factory_card
  // gave it.
  std::optional<json::Uuid> board_id;
  if (args.board) {
    // The lookup takes the project as well as the name, so it must follow the project's
    // resolution.
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto found, factory::resolve_factory_board_by_name(board.boards, *project, *args.board));
    board_id = found->id;
  }
  // A new card's column has its own parser, not the parse_factory_column that move and release
  // use, so a change to one set of accepted columns does not reach the other.
  KORVEL_CO_ASSIGN_OR_RETURN(auto column, factory::parse_new_card_column(args.column));
  proto::FactoryCard card =
      new_factory_card(project->id, args.title, args.body, column, proto::FactoryCardAuthor{});
  if (board_id) card.board_id = *board_id;
  if (args.run_as) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto user, factory::normalize_card_run_as_user(*args.run_as));
    card.run_as_user = std::move(user);
  }
  // These views point into the strings of args and own nothing; they are needed only for the parse
  // below. An option that is not given stays nullopt, which keeps it distinct from an empty text.
  std::optional<std::string_view> provider;
  std::optional<std::string_view> model;
  if (args.provider) provider = *args.provider;
  if (args.model) model = *args.model;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto agent, factory::parse_agent_model_and_provider(std::nullopt, provider, model));
  card.agent = std::move(agent);

  // The id is copied out first because the card is moved into the request on the next statement,
  // and the closing line still has to print it.
  const json::Uuid id = card.id;
  const ClientMessage request{
      C::SaveFactoryCard{std::move(card), std::nullopt, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message) << ": card " << json::to_string(id) << " in "
                 << factory::column_view_text(column) << '\n';
  co_return Unit{};
}

// Options that can be judged alone are read before the board is fetched, so an unreadable body
// file or a malformed stage argument fails without any request. The edit is then applied to the
// card found on the board, and the whole resulting card is sent through the same save message that
// a new card uses.
asio::awaitable<Status<>> run(const f::CardEdit& args, ConnectedContext& context) {
  factory::FactoryCardEdit edit;
  edit.title = args.title;
  edit.body = args.body;
  // The file is read after the inline body was stored, so it wins when both are given: with body
  // "a" and a file holding "b", the edit carries "b".
  if (args.body_file) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto text, read_text_option_file(*args.body_file));
    edit.body = std::move(text).text();
  }
  edit.add_labels = args.add_labels;
  edit.remove_labels = args.remove_labels;
  edit.add_checks = parse_acceptance_check_texts(args.add_checks);
  edit.remove_checks = args.remove_checks;
  edit.run_as_user = args.run_as;
  edit.provider = args.provider;
  edit.model = args.model;
  // Stages are judged twice: here for their form alone, and below against the board and the card,
  // once both are known.
  KORVEL_CO_ASSIGN_OR_RETURN(auto stages, factory::parse_stage_mode_arguments(args.stages));
  edit.stages = std::move(stages);

  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, args.card));
  // This has to pass before the edit is applied, so a stage key that is refused never gets into
  // the card that is sent.
  KORVEL_CO_TRY(factory::check_card_stage_keys(board, *card, edit.stages));
  KORVEL_CO_ASSIGN_OR_RETURN(auto edited, factory::apply_factory_card_edit(*card, edit));
  // Copied before the move into the request. It is the title after the edit, so a renamed card is
  // reported under its new name.
  const std::string title = edited.title;
  const ClientMessage request{
      C::SaveFactoryCard{std::move(edited), std::nullopt, new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, title);
}

// The check is looked up inside the resolved card, so the same reference can mean a different
// check on another card. The request names the card and the check by id, while the printed line
// quotes the check's text.
asio::awaitable<Status<>> run(const f::CardCheck& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto goal, factory::resolve_card_by_id_prefix(board.cards, args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto check, factory::resolve_acceptance_check(*goal, args.check));
  const std::string text = check->text;
  const ClientMessage request{C::SetFactoryCheckResult{goal->id, check->id, args.pass, args.note,
                                                       std::nullopt, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message) << ": \"" << one_line_text(text) << "\" "
                 << (args.pass ? "passed" : "failed") << '\n';
  co_return Unit{};
}

// The card is resolved before the column is parsed, so when both are wrong the error is about the
// card.
asio::awaitable<Status<>> run(const f::CardMove& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, args.card));
  KORVEL_CO_ASSIGN_OR_RETURN(auto column, factory::parse_factory_column(args.column));
  const ClientMessage request{C::MoveFactoryCard{card->id, column, std::string(), args.note,
                                                 std::nullopt, new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, card->title);
}

// The holder comes from the environment and not from an option, so the same command run by an
// agent and by a person can record different holders.
asio::awaitable<Status<>> run(const f::CardTake& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, args.card));
  const ClientMessage request{C::HoldFactoryCard{card->id, holder_from_environment(), false,
                                                 std::nullopt, new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, card->title);
}

asio::awaitable<Status<>> run(const f::CardRetry& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, args.card));
  // The request below dereferences run_id, so a card without a run has to stop here; nothing has
  // been sent at this point.
  if (!card->run_id) {
    co_return Error{"card " + one_line_text(card->title) + " has no run to retry"};
  }
  // The retry is addressed to the project and the run, not to the card's own id.
  const ClientMessage request{C::FactoryItemAction{card->project_id, *card->run_id,
                                                   proto::FactoryAction::Retry, std::nullopt,
                                                   new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, card->title);
}

asio::awaitable<Status<>> run(const f::CardRelease& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, args.card));
  // Left empty when no column is given, and sent on that way, so the request itself tells "no
  // column chosen" from a chosen one. A column that does not parse ends the command before the
  // card is released.
  std::optional<proto::FactoryColumn> column;
  if (args.column) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto parsed, factory::parse_factory_column(*args.column));
    column = parsed;
  }
  const ClientMessage request{
      C::ReleaseFactoryCard{card->id, column, std::nullopt, new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, card->title);
}

}  // namespace korvel::commands
