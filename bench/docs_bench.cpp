// The in-process cost of what `korvel tool ls` and `korvel docs search` do: composing the
// catalogue of `korvel mcp` and searching every compiled-in page.

#include <benchmark/benchmark.h>

#include "client/docs/docs.h"
#include "client/mcp/server/korvel_catalogue.h"
#include "client/tool_framework/tool_list_text.h"

namespace {

void BM_ToolCatalogue(benchmark::State& state) {
  for (auto _ : state) {
    auto lines =
        korvel::tool_framework::tool_list_lines(korvel::mcp::tool_catalogue_with_agent_cli_tools());
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ToolCatalogue);

void BM_DocsSearch(benchmark::State& state) {
  for (auto _ : state) {
    auto text = korvel::docs::search_docs("notes vault token", 8);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DocsSearch);

}  // namespace
