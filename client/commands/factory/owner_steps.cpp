// `korvel factory step show|run`: an owner step shown as the person is to read it, and its script
// run once the person approves the text shown.

#include <boost/asio/awaitable.hpp>

#include <iostream>
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/cli_print.h"
#include "client/factory/names.h"
#include "client/factory/step_args.h"
#include "client/scope/command_scope.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "core/text_case.h"
#include "platform/terminal.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;

namespace {

// Comparing addresses tells whether the command reads the process's real input. A stream put in
// its place counts as no terminal, even when the process was started from one.
bool stdin_is_terminal(const CommandIo& io) {
  return &io.in == &std::cin && platform::is_terminal(platform::StandardStream::input);
}

// Both pointers lead into the board that was searched, so the board must outlive the step. The
// project stays null when no project on the board has the card's project id.
struct OwnerStep {
  const proto::FactoryCard* card = nullptr;
  const proto::FactoryProject* project = nullptr;
};

// Prints the step as the person is to read it: every control character visible.
asio::awaitable<Result<OwnerStep>> show_owner_step(ConnectedContext& context,
                                                   const proto::FactoryBoard& board,
                                                   const std::string& reference) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto card, factory::resolve_card_by_id_prefix(board.cards, reference));
  OwnerStep step{card, nullptr};
  for (const auto& project : board.projects) {
    if (project.id == card->project_id) step.project = &project;
  }
  // The text is built with the project as found, null included, and an error here leaves nothing
  // printed.
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, factory::owner_step_text(*card, step.project));
  // Flushed so that the whole step is on the screen before a later prompt waits for an answer.
  context.io.out << visible_control_text(text) << std::flush;
  co_return step;
}

}  // namespace

// Only the printing matters here, so the returned step is dropped and no change is sent.
asio::awaitable<Status<>> run(const f::StepShow& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_TRY(co_await show_owner_step(context, board, args.card));
  co_return Unit{};
}

// The step is printed first, even if a check below then refuses to run it. The script check, the
// ops user check and the hash check all come before the prompt, so nobody is asked to approve a
// script that would be refused anyway.
asio::awaitable<Status<>> run(const f::StepRun& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto step, co_await show_owner_step(context, board, args.card));
  const proto::FactoryCard& card = *step.card;
  const std::string id = json::to_string(card.id);
  if (!card.step_script) co_return Error{"owner step " + id + " has no script to run"};
  // The conditional yields a temporary copy, which the const reference keeps alive to the end of
  // the coroutine. A missing project and a project without an ops user both end up empty here.
  const auto& ops = step.project ? step.project->runner.ops_user : std::nullopt;
  if (!ops || ops->empty()) co_return Error{"the project has no ops user to run the script as"};
  // The approval names the hash shown; it must be the hash of the text shown.
  const std::string& listed = card.step_script->sha256;
  // The listed hash is lowered before comparing, so one written as "AB12..." matches a computed
  // "ab12...".
  if (crypto::sha256_hex(card.step_script->script) != ascii_lower(listed)) {
    co_return Error{"the script does not match its sha256 " + one_line_text(listed) +
                    "; nothing was run"};
  }
  // The option skips only the question; the text has been shown and the hash compared by now.
  if (!args.yes) {
    if (!stdin_is_terminal(context.io)) {
      co_return Error{"pass --yes to run the script without a prompt"};
    }
    context.io.out << "\n"
                   << approval_text("Run this script once as " + visible_one_line_text(*ops) +
                                        " on the project's runner node? [y/N] ",
                                    2 * kOneLineBytes)
                          .text()
                   << std::flush;
    KORVEL_CO_ASSIGN_OR_RETURN(auto approved, read_approval(context.io.in));
    // Declining is a normal outcome, so the command ends with success and sends nothing.
    if (!approved) {
      context.io.out << "Not run.\n";
      co_return Unit{};
    }
  }
  // The request is built from the hash that was compared above, which ties the approval to that
  // script.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto built, factory::run_step_request_for_card(card, listed, new_cli_request_id()));
  const ClientMessage request{std::move(built)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message)
                 << ". Its output and result land in the card's history.\n";
  co_return Unit{};
}

}  // namespace korvel::commands
