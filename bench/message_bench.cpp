#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "bench/corpus.h"
#include "protocol/messages.h"

namespace {

using korvel::bench::corpus;
using korvel::bench::corpus_bytes;

void BM_ReadServerMessages(benchmark::State& state) {
  korvel::json::BufferedDoc doc;
  for (auto _ : state) {
    for (const auto& line : corpus()) {
      auto message = korvel::read_server_message(line, doc);
      benchmark::DoNotOptimize(message);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_ReadServerMessages);

// Writes every corpus message with `write` on each iteration; the bytes counted are those the
// writer produces.
template <class Write>
void write_corpus_messages(benchmark::State& state, Write write) {
  std::vector<korvel::ServerMessage> messages;
  std::int64_t bytes = 0;
  for (const auto& line : corpus()) {
    auto m = korvel::read_server_message(line);
    if (!m) {
      state.SkipWithError("corpus line does not read");
      return;
    }
    bytes += static_cast<std::int64_t>(write(*m).size());
    messages.push_back(std::move(*m));
  }
  for (auto _ : state) {
    for (const auto& m : messages) {
      decltype(auto) text = write(m);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}

// Message after message into one buffer, as a connection that keeps its send buffer writes.
void BM_WriteServerMessages(benchmark::State& state) {
  std::string buffer;
  write_corpus_messages(state, [&](const korvel::ServerMessage& m) -> const std::string& {
    buffer.clear();
    korvel::write_server_message_json(m, buffer);
    return buffer;
  });
}
BENCHMARK(BM_WriteServerMessages);

// Each message into a string of its own, allocated at its size.
void BM_WriteServerMessagesFresh(benchmark::State& state) {
  write_corpus_messages(
      state, [](const korvel::ServerMessage& m) { return korvel::write_server_message_json(m); });
}
BENCHMARK(BM_WriteServerMessagesFresh);

// The front end's road: each message written into a JSON value, whose objects sort their keys,
// and that value then written as compact text.
void BM_WriteServerMessagesValue(benchmark::State& state) {
  write_corpus_messages(state, [](const korvel::ServerMessage& m) {
    return korvel::json::to_compact(korvel::server_message_to_json_value(m));
  });
}
BENCHMARK(BM_WriteServerMessagesValue);

}  // namespace

BENCHMARK_MAIN();
