/*
 * Measures how fast output frames decode at payload sizes of 64, 4096 and 65536 bytes. The frames
 * are built once before the timed loop, so a pass only decodes them, and the byte rate counts
 * whole encoded frames rather than payloads alone.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "protocol/frames.h"

namespace {

using korvel::frames::Bytes;

// A stream of terminal output frames as a busy session sends them: mostly ASCII with escape
// sequences, payloads of the size given by the argument.
std::vector<Bytes> output_frames(std::size_t payload_size) {
  korvel::frames::SessionId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0x40 + i);
  Bytes payload;
  static constexpr char kLine[] = "\x1b[32mok\x1b[0m build/step compiled in 12ms\r\n";
  // The modulus leaves out the literal's terminating NUL, so the 41-byte line repeats with no zero
  // byte between copies; a 64-byte payload is one whole line and the first 23 bytes of the next.
  while (payload.size() < payload_size)
    payload.push_back(kLine[payload.size() % (sizeof kLine - 1)]);
  std::vector<Bytes> frames;
  for (std::uint64_t seq = 0; seq < 64; ++seq) {
    frames.push_back(korvel::frames::build_output_frame(korvel::frames::OutputFrameKind::kOutput,
                                                        id, seq, {payload}));
  }
  return frames;
}

void BM_DecodeOutputFrames(benchmark::State& state) {
  const auto frames = output_frames(static_cast<std::size_t>(state.range(0)));
  std::int64_t bytes = 0;
  for (const Bytes& f : frames) bytes += static_cast<std::int64_t>(f.size());
  for (auto _ : state) {
    for (const Bytes& f : frames) {
      auto frame = korvel::frames::decode_binary_frame(f);
      benchmark::DoNotOptimize(frame);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(BM_DecodeOutputFrames)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
