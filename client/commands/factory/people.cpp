// `korvel factory users list|add|install|sign-in` and `korvel factory step show|run`: the
// factory users of the cluster's nodes, and the owner steps whose script a person approves.

#include <boost/asio/awaitable.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <iostream>
#include <ostream>

#include "client/commands/command_steps.h"
#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/cli_print.h"
#include "client/factory/names.h"
#include "client/factory/node_selection.h"
#include "client/factory/node_walk.h"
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
using C = ClientMessage;

namespace {

using factory::table_cell;
using factory::TableColumn;
// The heading and the rows of the users listing share these columns, so changing one here keeps
// both aligned. The last column, OPENROUTER, has no entry because nothing follows it.
constexpr TableColumn kNodeCell{24, 22};
constexpr TableColumn kUserCell{28, 26};
constexpr TableColumn kClaudeCell{32, 30};
constexpr TableColumn kCodexCell{32, 30};
constexpr TableColumn kOpenCodeCell{24, 22};

proto::AgentProvider provider_of(const std::string& name) {
  // The option's reader gave one of the four names.
  auto provider = factory::parse_agent_provider(name);
  return provider ? *provider : proto::AgentProvider::Claude;
}

// The named node, else the connected one.
asio::awaitable<Result<json::Uuid>> chosen_node(ConnectedContext& context,
                                                const std::optional<std::string>& node) {
  // The status is needed on both paths: it holds the id of the connected node, and it is what a
  // given name is looked up in.
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  if (!node) co_return cluster.node_id;
  co_return factory::resolve_cluster_node_by_name(cluster, *node);
}

// Both halves must hold: the command reads from std::cin itself, and that input is a terminal.
// Piped input or a substituted stream gives false, and the caller then asks for an explicit option
// instead of prompting.
bool stdin_is_terminal(const CommandIo& io) {
  return &io.in == &std::cin && platform::is_terminal(platform::StandardStream::input);
}

// A view into the board, not a copy: it is valid only while the board passed to show_owner_step
// lives.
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
  // A card whose project is not on the board is no error here; project stays null and the callers
  // have to allow for it.
  for (const auto& project : board.projects) {
    if (project.id == card->project_id) step.project = &project;
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto text, factory::owner_step_text(*card, step.project));
  // The flush puts the step in front of the reader before anything else is asked or sent.
  context.io.out << visible_control_text(text) << std::flush;
  co_return step;
}

// Where the nodes after a silent one are asked: a wait that runs out closes the connection it
// waited on, so they are asked on a connection of the command's own, opened anew.
struct AskingAgain {
  // The context is built on the connection, so it is declared after it and is therefore destroyed
  // before it. Both stay empty until a node has been silent and a new connection was opened.
  std::optional<node::NodeConnection> connection;
  std::optional<ConnectedContext> context;
};

// Opens that connection within what is left of the listing's deadline; when it cannot be, the
// nodes after are asked where they were, and their lines say why they got no answer.
asio::awaitable<void> ask_again_on_a_new_connection(ConnectedContext& context,
                                                    const factory::NodeWalkDeadline& deadline,
                                                    AskingAgain& again) {
  using namespace asio::experimental::awaitable_operators;
  // Not every connection can be opened again; without the means to do so, the listing carries on
  // with what it has.
  if (!context.reached.connect_again) co_return;
  // The two operations race, and whichever ends first decides: index 0 is the connection attempt,
  // index 1 the pause that stands for the rest of the deadline. Without the pause, a connection
  // that hangs could hold the listing past its time.
  auto first =
      co_await (context.reached.connect_again() || context.io.scope.pause(deadline.time_left()));
  // The index is tested first because std::get<0> throws when the pause won. On either failure the
  // earlier connection in again, if there is one, is left untouched and stays in use.
  if (first.index() == 1 || !std::get<0>(first)) co_return;
  // The old context refers to the old connection, which emplace destroys, so the context has to go
  // first and is rebuilt last.
  again.context.reset();
  again.connection.emplace(std::move(*std::get<0>(first)));
  again.context.emplace(context.io, *again.connection, context.reached, context.log);
}

}  // namespace

// Nodes are asked one after another under one shared deadline, and every node kept gets at least
// one line, be it users, an error or the note that time ran out. A node that fails does not fail
// the command, which still returns success.
asio::awaitable<Status<>> run(const f::UsersList& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await fetch_cluster_status(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto nodes, factory::resolve_named_node_or_all(cluster, args.node));
  // The list is cut in place and the number cut is returned. If 20 nodes remain and 5 were cut,
  // the log reports 25 nodes with 20 asked, and the last line of the listing mentions the 5.
  const std::size_t left_out = factory::keep_nodes_asked(nodes);
  if (left_out > 0) {
    log_event(context, LogLevel::warn, "listing the factory users of the first nodes only",
              {{"nodes", std::to_string(nodes.size() + left_out)},
               {"asked", std::to_string(nodes.size())}});
  }
  // Made once before the loop, so the time one node uses up is taken from the whole listing and
  // not granted anew to each.
  const factory::NodeWalkDeadline deadline(context.io.reply_timeout);
  std::ostream& out = context.io.out;
  out << table_cell("NODE", kNodeCell) << ' ' << table_cell("USER", kUserCell) << ' '
      << table_cell("CLAUDE", kClaudeCell) << ' ' << table_cell("CODEX", kCodexCell) << ' '
      << table_cell("OPENCODE", kOpenCodeCell) << " OPENROUTER\n";
  AskingAgain again;
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& [id, name] = nodes[at];
    const auto asked_at = std::chrono::steady_clock::now();
    // The count passed includes the current node: with 3 nodes and at equal to 1, it is 2. The
    // same asked_at is used below to tell whether the wait ran out.
    const std::chrono::milliseconds wait = deadline.next_wait(nodes.size() - at, asked_at);
    // No time is left, so the node is named without being asked. The seconds are rounded up, so a
    // limit of 1500 ms is shown as 2 s and one below a second never as 0.
    if (wait.count() == 0) {
      out << table_cell(name, kNodeCell) << ' '
          << fmt::format("not asked: the listing's {} s had passed",
                         std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count())
          << '\n';
      continue;
    }
    // Both arms are lvalues of one type, so this picks a context by reference and copies nothing.
    // Once a new connection is open, the later nodes are asked on it.
    auto users = co_await fetch_factory_users(again.context ? *again.context : context, id, wait);
    if (!users) {
      out << table_cell(name, kNodeCell) << ' ' << one_line_text(users.error().full_text()) << '\n';
      // Elapsed time separates silence from a refusal: with a wait of 5000 ms, an error after 40
      // ms came from a connection that need not be replaced, while one after 5000 ms counts as
      // silence.
      const bool silent = std::chrono::steady_clock::now() - asked_at >= wait;
      // After the last node there is nobody left to ask, so no new connection is opened.
      if (silent && at + 1 < nodes.size()) {
        co_await ask_again_on_a_new_connection(context, deadline, again);
      }
      continue;
    }
    // Without this line, a node with no users would leave no trace in the listing and look as if
    // it had been skipped.
    if (users->empty()) {
      out << table_cell(name, kNodeCell) << " (no factory users)\n";
      continue;
    }
    // The node's name is repeated on each row, so a row can be read on its own.
    for (const auto& user : *users) {
      using P = proto::AgentProvider;
      out << table_cell(name, kNodeCell) << ' ' << table_cell(user.name, kUserCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::Claude), kClaudeCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::Codex), kCodexCell) << ' '
          << table_cell(factory::factory_user_provider_status(user, P::OpenCode), kOpenCodeCell)
          << ' ' << factory::factory_user_openrouter_status(user) << '\n';
    }
  }
  if (left_out > 0) out << "(" << factory::nodes_not_asked_text(left_out) << ")\n";
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::UsersAdd& args, ConnectedContext& context) {
  // The name is judged before the node is looked up, so a bad one costs no request. The result is
  // used for the sign-in hint, while the request carries the name as it was typed.
  const auto user = factory::factory_user_name_from(args.name);
  if (!user) {
    co_return Error{
        fmt::format("'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes",
                    one_line_text(args.name))};
  }
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await chosen_node(context, args.node));
  const ClientMessage request{C::CreateFactoryUser{node, args.name, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message) << "\nNext: korvel factory users sign-in " << *user
                 << '\n';
  co_return Unit{};
}

// The user name is resolved first, so a bad one ends the command before the node is contacted.
asio::awaitable<Status<>> run(const f::UsersInstall& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto user, factory::resolve_factory_user_name(args.user));
  KORVEL_CO_ASSIGN_OR_RETURN(auto node, co_await chosen_node(context, args.node));
  const proto::AgentProvider provider = provider_of(args.provider);
  // The notice goes to the error stream, so the output stream holds only the result. It is flushed
  // because the wait that follows can be long.
  context.io.err << "Installing " << factory::agent_provider_label(provider) << " for " << user
                 << "; this can take a few minutes.\n"
                 << std::flush;
  const ClientMessage request{C::InstallFactoryUserCli{node, user, provider, new_cli_request_id()}};
  // An installation outlasts an ordinary reply, so this call passes its own, separate wait.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto message, co_await send_factory_action(
                        context, request,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kCliInstallWait)));
  context.io.out << one_line_text(message) << '\n';
  co_return Unit{};
}

// Takes a LocalContext and is no coroutine: it only prints the sign-in text for the user and
// provider, and sends no request to a node.
Status<> run(const f::UsersSignIn& args, LocalContext& context) {
  KORVEL_ASSIGN_OR_RETURN(auto user, factory::resolve_factory_user_name(args.user));
  context.io.out << factory::factory_user_sign_in_text(user, provider_of(args.provider));
  return Unit{};
}

// Shares the printing with the run command, so a person reads the same text in both; an error from
// it, such as an unknown card, is passed on.
asio::awaitable<Status<>> run(const f::StepShow& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_TRY(co_await show_owner_step(context, board, args.card));
  co_return Unit{};
}

// A script is sent only after it was displayed, found to have a user to run as, matched against
// its listed hash, and approved by the option or at the prompt. The board lives in this
// coroutine's frame because card and step point into it across the awaits.
asio::awaitable<Status<>> run(const f::StepRun& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto step, co_await show_owner_step(context, board, args.card));
  const proto::FactoryCard& card = *step.card;
  const std::string id = json::to_string(card.id);
  if (!card.step_script) co_return Error{"owner step " + id + " has no script to run"};
  // Mixing the stored optional with nullopt makes a copy, whose life the reference extends, so ops
  // does not dangle when there is no project.
  const auto& ops = step.project ? step.project->runner.ops_user : std::nullopt;
  if (!ops || ops->empty()) co_return Error{"the project has no ops user to run the script as"};
  // The approval names the hash shown; it must be the hash of the text shown.
  const std::string& listed = card.step_script->sha256;
  // Only the listed side is lowered, so capital digits in the card's hash are no mismatch. A
  // single changed character in the script is one, and ends the command before the prompt.
  if (crypto::sha256_hex(card.step_script->script) != ascii_lower(listed)) {
    co_return Error{"the script does not match its sha256 " + one_line_text(listed) +
                    "; nothing was run"};
  }
  if (!args.yes) {
    // Without a terminal there may be no person to answer, so the command fails with a hint
    // instead of reading piped text as an approval.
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
    // A refusal is reported and counts as success; an error while reading the answer has already
    // ended the command above.
    if (!approved) {
      context.io.out << "Not run.\n";
      co_return Unit{};
    }
  }
  // The hash goes in as the card lists it, in its own letter case, and each run gets a fresh
  // request id.
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto built, factory::run_step_request_for_card(card, listed, new_cli_request_id()));
  const ClientMessage request{std::move(built)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, co_await send_factory_action(context, request));
  context.io.out << one_line_text(message)
                 << ". Its output and result land in the card's history.\n";
  co_return Unit{};
}

}  // namespace korvel::commands
