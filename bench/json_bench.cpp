#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "protocol/json/buffered.h"
#include "protocol/json/value.h"

namespace {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(KORVEL_CORPUS);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

std::int64_t corpus_bytes() {
  std::int64_t n = 0;
  for (const auto& line : corpus()) n += static_cast<std::int64_t>(line.size());
  return n;
}

void BM_ReadCorpusBuffered(benchmark::State& state) {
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

BENCHMARK_MAIN();
