// The entry view of a change whose two states have the most lines that are still diffed (5,000
// a side): every tenth line changed, and two states with no line in common.

#include <benchmark/benchmark.h>

#include <string>

#include "client/history/change_text/change_text.h"

namespace {

korvel::proto::ChangeEntryDetail two_states(bool all_different) {
  korvel::proto::ChangeEntryDetail detail{};
  std::string before, after;
  for (int i = 0; i < 5000; ++i) {
    before += "line " + std::to_string(i) + " = value\n";
    after += (all_different || i % 10 == 0 ? "edit " : "line ") + std::to_string(i) + " = value\n";
  }
  before.pop_back();
  after.pop_back();
  detail.before = before;
  detail.after = after;
  return detail;
}

void BM_ChangeEntryDiff(benchmark::State& state) {
  const auto detail = two_states(state.range(0) != 0);
  for (auto _ : state) {
    auto text = korvel::change_history::render_change_entry_detail(detail);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ChangeEntryDiff)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
