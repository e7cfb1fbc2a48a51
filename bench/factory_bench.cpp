// The in-process cost of the factory's card listing for agents on a large board (selecting,
// ordering and turning every card into its object, with goal fields, waits and run stages), and
// of printing the same board for `korvel factory board`.

#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/factory/card_list.h"
#include "client/factory/cli_print.h"
#include "protocol/json/value.h"

namespace {

using namespace korvel;

json::Uuid numbered_uuid(std::uint32_t n, std::uint8_t kind) {
  json::Uuid id;
  id.bytes[0] = kind;
  std::memcpy(id.bytes.data() + 12, &n, sizeof n);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

// One project of `count` cards: every tenth a goal whose next nine cards are its parts, each card
// depending on the one before it, a run on every card in progress.
struct Board {
  proto::FactoryProject project;
  std::vector<proto::FactoryCard> cards;
  std::vector<proto::FactorySnapshot> snapshots;
};

Board large_board(std::uint32_t count) {
  Board b;
  b.project.id = numbered_uuid(0, 1);
  b.snapshots.resize(1);
  constexpr proto::FactoryColumn kColumns[] = {
      proto::FactoryColumn::Backlog, proto::FactoryColumn::Ready, proto::FactoryColumn::InProgress,
      proto::FactoryColumn::Review,  proto::FactoryColumn::Done,  proto::FactoryColumn::Blocked};
  for (std::uint32_t i = 0; i < count; ++i) {
    proto::FactoryCard c;
    c.id = numbered_uuid(i, 2);
    c.project_id = b.project.id;
    c.title = "Card " + std::to_string(i);
    c.body = "\nFirst line of card " + std::to_string(i) + "\nmore text";
    c.column = kColumns[i % 6];
    c.rank = std::to_string(count - i);
    c.labels = {"docs"};
    if (i % 10 != 0) c.parent_id = numbered_uuid(i - i % 10, 2);
    if (i > 0) c.depends_on = {numbered_uuid(i - 1, 2)};
    if (c.column == proto::FactoryColumn::InProgress) {
      c.run_id = numbered_uuid(i, 3);
      proto::FactoryItem item;
      item.id = *c.run_id;
      proto::FactoryStageRun stage;
      stage.id = "plan";
      stage.status = proto::FactoryStageStatus::Passed;
      item.stages = {stage};
      b.snapshots[0].items.push_back(item);
    }
    b.cards.push_back(std::move(c));
  }
  return b;
}

void BM_FactoryCardList(benchmark::State& state) {
  const Board b = large_board(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto cards = factory::select_board_cards(b.cards, b.project, std::nullopt, nullptr, true);
    factory::sort_cards_for_list(cards);
    auto list = factory::card_list_entries(cards, b.cards, b.snapshots, {}, false);
    auto text = json::to_compact(json::Value(std::move(list)));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FactoryCardList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every card is on the board whose id the cards carry.
void BM_FactoryBoardPrint(benchmark::State& state) {
  const Board b = large_board(static_cast<std::uint32_t>(state.range(0)));
  proto::FactoryProjectBoard board;
  board.id = b.cards.front().board_id;
  for (auto _ : state) {
    std::ostringstream out;
    factory::print_factory_board(out, board, b.cards, b.snapshots);
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(BM_FactoryBoardPrint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
