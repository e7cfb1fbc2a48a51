// The doctor's cluster check once the node's view of the cluster has arrived: a roster where every
// host was reinstalled (an offline entry beside the connected one that runs there now), from
// 10,000 peers up to the million that the message bound of 64 MiB admits. The figure to read is
// the time per peer, which stays flat when the check is linear in the peers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "client/cluster_doctor/findings.h"
#include "protocol/json/uuid.h"

namespace {

using korvel::cluster_doctor::find_cluster_problems;

korvel::json::Uuid peer_id(std::uint64_t n) {
  korvel::json::Uuid id{};
  for (int at = 0; at < 8; ++at) id.bytes[15 - at] = static_cast<std::uint8_t>(n >> (8 * at));
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  return id;
}

// Two peers a host: the offline one left by the reinstall and the connected one; every tenth
// connected one on an older release.
korvel::proto::ClusterInfo reinstalled_cluster(std::int64_t peers) {
  korvel::proto::ClusterInfo cluster{};
  cluster.version = "1.15.71";
  cluster.peers.reserve(static_cast<std::size_t>(peers));
  for (std::int64_t at = 0; at < peers; ++at) {
    korvel::proto::NodeInfo peer{};
    peer.id = peer_id(static_cast<std::uint64_t>(at));
    peer.display_name = "node-" + std::to_string(at);
    peer.address = "Host-" + std::to_string(at / 2) + ".example:9178";
    peer.peer_address = "10." + std::to_string((at / 2) >> 16) + "." +
                        std::to_string(((at / 2) >> 8) & 0xFF) + "." +
                        std::to_string((at / 2) & 0xFF) + ":9178";
    peer.connected = at % 2 == 1;
    if (peer.connected) peer.version = at % 20 == 1 ? "1.15.70" : "1.15.71";
    cluster.peers.push_back(std::move(peer));
  }
  return cluster;
}

void BM_ClusterFindings(benchmark::State& state) {
  const auto cluster = reinstalled_cluster(state.range(0));
  std::size_t findings = 0;
  for (auto _ : state) {
    auto found = find_cluster_problems(cluster);
    findings = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["findings"] = static_cast<double>(findings);
  // Seconds per peer (shown with its unit prefix, so "1.2u" is 1.2 microseconds).
  state.counters["per_peer"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClusterFindings)
    ->Arg(10'000)
    ->Arg(16'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
