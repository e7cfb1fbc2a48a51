// `korvel factory projects`, `board`, `goal`, and the project commands that need nothing but the
// board: dry-run and remove.

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <map>
#include <ostream>

#include "client/commands/factory/builders.h"
#include "client/commands/factory/requests.h"
#include "client/commands/gen/handlers_factory.h"
#include "client/factory/card_text.h"
#include "client/factory/cli_print.h"
#include "client/factory/goals.h"
#include "client/factory/names.h"
#include "client/factory/project_summary.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace f = cli::factory;

namespace {

constexpr factory::TableColumn kNameCell{24, 22};
constexpr factory::TableColumn kRunsAsCell{24, 22};

std::string autonomy_label(const proto::FactoryProject& project) {
  if (project.lite) return "lite";
  if (project.paused) return "paused";
  switch (project.autonomy) {
    case proto::FactoryAutonomy::Manual:
      return "manual";
    case proto::FactoryAutonomy::Auto:
      return "auto";
    case proto::FactoryAutonomy::FullAuto:
      return "full-auto";
  }
  return "manual";
}

// How many cards each project holds, removed ones too.
std::map<json::Uuid, std::size_t> cards_by_project(const proto::FactoryBoard& board) {
  std::map<json::Uuid, std::size_t> counts;
  for (const auto& card : board.cards) ++counts[card.project_id];
  return counts;
}

std::size_t count_of(const std::map<json::Uuid, std::size_t>& counts, const json::Uuid& project) {
  const auto found = counts.find(project);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

asio::awaitable<Status<>> run(const f::Projects&, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  std::ostream& out = context.io.out;
  if (board.projects.empty()) {
    out << "No factory projects.\n";
    co_return Unit{};
  }
  out << fmt::format("{:<38} {:<24} {:<10} {:<6} {:<24} {}\n", "ID", "NAME", "AUTONOMY", "CARDS",
                     "RUNS AS", "SOURCE");
  const auto counts = cards_by_project(board);
  for (const auto& project : board.projects) {
    out << fmt::format("{:<38} {} {:<10} {:<6} {} {}\n", json::to_string(project.id),
                       factory::table_cell(project.name, kNameCell), autonomy_label(project),
                       count_of(counts, project.id),
                       factory::table_cell(factory::project_runs_as_text(project), kRunsAsCell),
                       one_line_text(factory::project_source_text(project.source)));
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::Board& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  std::vector<const proto::FactoryProject*> projects;
  if (args.project) {
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto project, factory::resolve_factory_project_by_name(board.projects, *args.project));
    projects.push_back(project);
  } else {
    projects = factory::projects_to_show(board.projects);
  }
  std::ostream& out = context.io.out;
  if (projects.empty()) {
    out << "No factory projects.\n";
    co_return Unit{};
  }
  const factory::FactoryBoardPrinter printer(board.cards, board.nodes);
  const factory::ProjectBoards project_boards(board.boards);
  const auto pipelines = factory::pipelines_by_project(board);
  for (const proto::FactoryProject* project : projects) {
    std::vector<const proto::FactoryProjectBoard*> boards;
    // A node that lists no record of a project's main board still files cards on it.
    proto::FactoryProjectBoard main_board;
    if (args.board) {
      KORVEL_CO_ASSIGN_OR_RETURN(
          auto one, factory::resolve_factory_board_by_name(board.boards, *project, *args.board));
      boards.push_back(one);
    } else {
      boards = project_boards.of(*project);
      if (boards.empty() || boards.front()->id != project->id) {
        main_board.id = project->id;
        main_board.project_id = project->id;
        main_board.name = project->name;
        boards.insert(boards.begin(), &main_board);
      }
    }
    out << one_line_text(project->name) << " ("
        << one_line_text(factory::project_source_text(project->source)) << ")\n";
    if (const auto pipeline = pipelines.find(project->id); pipeline != pipelines.end()) {
      out << "  pipeline: "
          << one_line_text(factory::pipeline_stages_text(pipeline->second->stages)) << '\n';
    }
    for (const proto::FactoryProjectBoard* one : boards) printer.print(out, *one);
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::Goal& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(auto named,
                             factory::resolve_card_by_id_prefix(board.cards, args.card));
  const proto::FactoryCard* goal = named;
  if (goal->parent_id) {
    for (const auto& card : board.cards) {
      if (card.id == *goal->parent_id) goal = &card;
    }
  }
  // The goal's own journal holds the verdicts on its checks; its parts' hold the findings.
  std::vector<const proto::FactoryCard*> journals{goal};
  for (const proto::FactoryCard* part : factory::factory_goal_parts(*goal, board.cards)) {
    journals.push_back(part);
  }
  std::vector<proto::FactoryCardEntry> entries;
  for (const proto::FactoryCard* card : journals) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto journal, co_await fetch_card_journal(context, card->id));
    entries.insert(entries.end(), std::make_move_iterator(journal.begin()),
                   std::make_move_iterator(journal.end()));
  }
  if (args.json) {
    context.io.out << json::to_pretty(factory::render_factory_goal(*goal, board.cards, entries))
                   << '\n';
  } else {
    factory::print_factory_goal(context.io.out, *goal, board.cards, entries);
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ProjectDryRun& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));
  const ClientMessage request{
      ClientMessage::DryRunFactoryProject{project->id, new_cli_request_id()}};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto message,
      co_await send_factory_action(
          context, request, std::chrono::duration_cast<std::chrono::milliseconds>(kDryRunWait)));
  context.io.out << one_line_text(message) << ". See the result with: korvel factory project show "
                 << json::to_string(project->id) << '\n';
  co_return Unit{};
}

asio::awaitable<Status<>> run(const f::ProjectRemove& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await load_factory_board(context));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project, factory::resolve_factory_project_by_name(board.projects, args.project));
  proto::FactoryProject removed = *project;
  removed.removed = true;
  removed.updated_at = utc_now();
  const ClientMessage request{
      ClientMessage::SaveFactoryProject{std::move(removed), new_cli_request_id()}};
  co_return co_await send_factory_change(context, request, project->name);
}

}  // namespace korvel::commands
