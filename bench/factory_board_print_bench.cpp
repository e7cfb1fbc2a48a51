// The in-process cost of printing a large board for `korvel factory board`: every column in
// rank order, each goal with its parts, runs with their stages.

#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/factory/cli_print.h"

namespace {

using namespace korvel;

json::Uuid numbered(std::uint32_t n, std::uint8_t kind) {
  json::Uuid id;
  id.bytes[0] = kind;
  std::memcpy(id.bytes.data() + 12, &n, sizeof n);
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

struct Board {
  proto::FactoryProjectBoard board;
  std::vector<proto::FactoryCard> cards;
  std::vector<proto::FactorySnapshot> snapshots;
};

// `count` cards on one board: every tenth a goal whose next nine cards are its parts, a run with
// one stage on every card in progress.
Board large_board(std::uint32_t count) {
  Board b;
  b.board.id = numbered(0, 1);
  b.snapshots.resize(1);
  constexpr proto::FactoryColumn kColumns[] = {
      proto::FactoryColumn::Backlog, proto::FactoryColumn::Ready, proto::FactoryColumn::InProgress,
      proto::FactoryColumn::Review,  proto::FactoryColumn::Done,  proto::FactoryColumn::Blocked};
  for (std::uint32_t i = 0; i < count; ++i) {
    proto::FactoryCard c;
    c.id = numbered(i, 2);
    c.board_id = b.board.id;
    c.title = "Card " + std::to_string(i);
    c.column = kColumns[i % 6];
    c.rank = std::to_string(count - i);
    if (i % 10 != 0) c.parent_id = numbered(i - i % 10, 2);
    if (c.column == proto::FactoryColumn::InProgress) {
      c.run_id = numbered(i, 3);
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

void BM_FactoryBoardPrint(benchmark::State& state) {
  const Board b = large_board(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::ostringstream out;
    factory::print_factory_board(out, b.board, b.cards, b.snapshots);
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(BM_FactoryBoardPrint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
