// What one terminal output frame costs the reader's batcher when frames keep naming new session
// ids: the frame is pushed and the next flush deadline asked for, as the reader does, after
// `range(0)` ids have been seen. Time runs on by 100 us a frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "app/connection/output_batcher.h"

namespace {

using korvel::app::conn::OutputBatcher;
using korvel::app::conn::OutputFrame;

korvel::json::Uuid id_of(std::uint64_t n) {
  korvel::json::Uuid id;
  std::memcpy(id.bytes.data(), &n, sizeof n);
  id.bytes[8] = 0x80;
  return id;
}

void BM_OutputBatcherFreshSessions(benchmark::State& state) {
  OutputBatcher batcher;
  auto now = OutputBatcher::Clock::now();
  constexpr std::chrono::microseconds kStep{100};
  std::uint64_t n = 0;
  for (; n < static_cast<std::uint64_t>(state.range(0)); ++n) {
    batcher.push(id_of(n), OutputFrame{"x", n}, now);
    now += kStep;
  }
  for (auto _ : state) {
    auto batch = batcher.push(id_of(n), OutputFrame{"x", n}, now);
    benchmark::DoNotOptimize(batch);
    benchmark::DoNotOptimize(batcher.next_deadline());
    ++n;
    now += kStep;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputBatcherFreshSessions)->Arg(0)->Arg(80000);

// The same for a few busy sessions, whose frames are held and flushed by their deadlines.
void BM_OutputBatcherBusySessions(benchmark::State& state) {
  OutputBatcher batcher;
  auto now = OutputBatcher::Clock::now();
  std::uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(batcher.push(id_of(n % 8), OutputFrame{"x", n}, now));
    if (auto due = batcher.next_deadline(); due && *due <= now) {
      benchmark::DoNotOptimize(batcher.take_due(now));
    }
    ++n;
    now += std::chrono::microseconds(100);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputBatcherBusySessions);

}  // namespace
