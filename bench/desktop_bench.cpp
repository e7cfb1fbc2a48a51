// The desktop back end's local work: reading a profiles file of 1,000 profiles, and what a
// log call costs the thread that logs (it only formats and queues; a full queue drops).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/log/app_log.h"
#include "app/stores/profiles.h"

namespace {

// Builds the file's text in memory, so the benchmark below measures no disk reads. Names and node
// ids carry the index, so no two profiles share them.
std::string thousand_profiles() {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) {
    // A comma goes before each profile but the first, which leaves none trailing before the
    // closing bracket.
    if (i) text += ',';
    text += R"({"name":"profile-)" + std::to_string(i) +
            R"(","token":"0123456789abcdef0123456789abcdef","is_default":false,"use_tls":true,)"
            R"("updated_at":1797413278,"nodes":[{"node_id":"n)" +
            std::to_string(i) +
            R"(","display_name":"node","address":"10.0.0.1:9178","addresses":["10.0.0.2:9178"],)"
            R"("identity":"abababababababababababababababababababababababababababababababab"}]})";
  }
  return text + "]";
}

void BM_ProfilesFileOf1000(benchmark::State& state) {
  const std::string text = thousand_profiles();
  for (auto _ : state) {
    auto profiles = korvel::app::profiles_from_text(text, nullptr);
    benchmark::DoNotOptimize(profiles);
  }
  // Size of the text times the iterations, which gives bytes read per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProfilesFileOf1000)->Unit(benchmark::kMillisecond);

// Times the call on the logging thread alone; nothing in the loop waits for the line to be
// written.
void BM_LogCall(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / "korvel-bench-log";
  auto log = korvel::app::AppLog::open(folder, korvel::app::LogFilter::info());
  for (auto _ : state) {
    log->log(korvel::app::LogLevel::info, "korvel_app_lib::bench", "a command ran",
             {{"name", "value"}});
  }
  // Shown beside the time, because a run with many drops measured calls whose lines were not kept.
  state.counters["dropped"] = static_cast<double>(log->dropped());
  // The log is let go before its folder is deleted, as open files can block the removal on
  // Windows.
  log.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogCall);

}  // namespace
