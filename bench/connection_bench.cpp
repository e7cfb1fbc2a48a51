// The desktop connection's writer: from queuing one terminal input frame on the priority lane to
// its arrival at a loopback WebSocket peer, which stands where the node would.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/waits/scopes_for_tests.h"
#include "bench/loopback_peer.h"
#include "net/dial.h"
#include "protocol/frames.h"

namespace {

using namespace std::chrono_literals;
using korvel::app::conn::ConnectionRuntime;
using korvel::app::conn::NodeClient;
using korvel::app::conn::WsItem;

using Peer = korvel::bench::LoopbackPeer;

// The connection is set up once; each iteration then sends one frame and reports its own time,
// from just before the send until the peer's count moves.
void BM_InputFrameToPeer(benchmark::State& state) {
  korvel::app::WaitScope scope = korvel::app::WaitScopeForTests::root("the run is over");
  ConnectionRuntime runtime(scope);
  Peer peer;
  auto socket = korvel::bench::dial_peer(scope, runtime, peer.port);
  if (!socket) {
    state.SkipWithError("dial failed");
    return;
  }
  auto [client, writer] = NodeClient::start(socket, nullptr);
  // Gives up this function's own hold on the socket; from here on it works through client and
  // writer.
  socket.reset();
  const korvel::frames::SessionId session{};
  const auto frame = korvel::frames::build_input_frame(session, korvel::frames::bytes_of("l"));
  const std::string bytes(frame.begin(), frame.end());
  for (auto _ : state) {
    // Read before the send: read afterwards, the count could already include this frame, and the
    // wait below would miss its arrival.
    const std::uint64_t before = peer.received.load(std::memory_order_acquire);
    const auto began = std::chrono::steady_clock::now();
    (void)client->send_priority(WsItem{WsItem::Kind::binary, bytes}, scope);
    // Spins instead of sleeping, so that no wake-up delay is added to the figure.
    while (peer.received.load(std::memory_order_acquire) == before) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  writer.abort();
}
// Manual time makes the reported seconds count, over a fixed 2,000 frames.
BENCHMARK(BM_InputFrameToPeer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
