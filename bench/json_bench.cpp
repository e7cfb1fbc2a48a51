/*
 * Times two ways of reading the same corpus lines: into a buffered document and into a separate
 * value for each line. Both rates use the corpus's byte count, so they compare directly.
 */
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "protocol/json/buffered.h"
#include "protocol/json/value.h"

namespace {

using korvel::bench::corpus;
using korvel::bench::corpus_bytes;

void BM_ReadCorpusBuffered(benchmark::State& state) {
  // Kept outside the timed loop, so its construction is not measured and each read is handed the
  // document the read before it used.
  korvel::json::BufferedDoc doc;
  for (auto _ : state) {
    for (const auto& line : corpus()) {
      auto root = korvel::json::buffer_json_text(line, doc);
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_ReadCorpusBuffered);

void BM_ReadCorpusSortedValue(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& line : corpus()) {
      auto value = korvel::json::parse_value(line);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_ReadCorpusSortedValue);

}  // namespace
