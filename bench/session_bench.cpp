// The session commands' two heavy paths against a loopback WebSocket peer that stands where the
// node would: one 8 MiB upload window decoded from its base64 text, written as its request and
// queued on the normal lane; and terminal input cut into pieces, framed and queued on the
// priority lane, the peer checking that every piece arrives in order.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/commands/pty_input.h"
#include "app/commands/upload_chunk.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/waits/scopes_for_tests.h"
#include "bench/loopback_peer.h"
#include "core/text/base64.h"
#include "net/dial.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/sessions.h"

namespace {

using namespace std::chrono_literals;
using korvel::app::conn::ConnectionRuntime;
using korvel::app::conn::NodeClient;
using korvel::app::conn::WsItem;

// Checks that each input frame's piece number (the first 16 bytes of its input, in hex) follows
// the one before.
class OrderCheck {
 public:
  void operator()(std::string_view data) {
    if (data.size() < 33 || data[0] != 3) return;
    const std::uint64_t number = std::stoull(std::string(data.substr(17, 16)), nullptr, 16);
    if (number != next_) out_of_order.fetch_add(1);
    next_ = number + 1;
  }
  std::atomic<std::uint64_t> out_of_order{0};

 private:
  std::uint64_t next_ = 0;
};

struct Link {
  korvel::app::WaitScope scope = korvel::app::WaitScopeForTests::root("the run is over");
  ConnectionRuntime runtime{scope};
  OrderCheck order;
  korvel::bench::LoopbackPeer peer{[this](std::string_view data) { order(data); }};
  std::shared_ptr<NodeClient> client;
  korvel::app::conn::TaskHandle writer;

  bool open() {
    auto socket = korvel::bench::dial_peer(scope, runtime, peer.port);
    if (!socket) return false;
    std::tie(client, writer) = NodeClient::start(socket, nullptr);
    return true;
  }
  ~Link() {
    if (writer.abort) writer.abort();
  }
};

void wait_for_bytes(const korvel::bench::LoopbackPeer& peer, std::uint64_t total) {
  while (peer.bytes.load(std::memory_order_acquire) < total) std::this_thread::yield();
}

// Decoding the window's text, writing its request and queueing it; the peer's receipt is waited
// for outside the timing, so every round starts with empty lanes.
void BM_UploadWindowDecodeAndQueue(benchmark::State& state) {
  Link link;
  if (!link.open()) {
    state.SkipWithError("dial failed");
    return;
  }
  std::vector<std::uint8_t> window(korvel::app::kUploadChunkBytes);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = korvel::base64_encode(window);
  std::uint64_t expected = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto bytes = korvel::app::decode_upload_chunk(text);
    if (!bytes) {
      state.SkipWithError("decode failed");
      return;
    }
    korvel::proto::ClientMessage::StageUploadChunk chunk;
    chunk.request_id = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90";
    chunk.offset = 0;
    chunk.data.data = std::move(*bytes);
    chunk.last = true;
    std::string request =
        korvel::write_client_message_json(korvel::proto::ClientMessage{std::move(chunk)});
    const std::size_t size = request.size();
    (void)link.client->send_text(std::move(request), link.scope);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    // Chunk frames: a 5-byte header ahead of each piece of 16384 bytes.
    const std::uint64_t pieces = (size + 16383) / 16384;
    expected += size + pieces * 5;
    wait_for_bytes(link.peer, expected);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * window.size()));
}
BENCHMARK(BM_UploadWindowDecodeAndQueue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// 10,000 pieces a round (range(0): bytes a piece, at least 16), each cut, framed and queued on
// the priority lane as send_pty_input does, until the peer has them all; counts pieces that
// arrived out of order.
void BM_PtyInputPiecesInOrder(benchmark::State& state) {
  Link link;
  if (!link.open()) {
    state.SkipWithError("dial failed");
    return;
  }
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  constexpr std::uint64_t kPieces = 10000;
  std::vector<std::uint8_t> body(piece * kPieces, 'a');
  const korvel::frames::SessionId session{};
  std::uint64_t number = 0;
  std::uint64_t received = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kPieces; ++i) {
      char digits[17];
      std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number++));
      std::memcpy(body.data() + i * piece, digits, 16);
    }
    // One call's body a piece, as keystrokes and pastes come.
    const std::span<const std::uint8_t> all(body);
    for (std::uint64_t i = 0; i < kPieces; ++i) {
      const auto input = all.subspan(i * piece, piece);
      for (const auto& cut :
           korvel::app::split_pty_input(input, korvel::app::kPtyInputPieceBytes)) {
        const auto frame =
            korvel::frames::build_input_frame(session, input.subspan(cut.offset, cut.length));
        (void)link.client->send_priority(
            WsItem{WsItem::Kind::binary, std::string(frame.begin(), frame.end())}, link.scope);
      }
    }
    received += kPieces;
    while (link.peer.received.load(std::memory_order_acquire) < received) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPieces));
  state.counters["out_of_order"] = static_cast<double>(link.order.out_of_order.load());
}
BENCHMARK(BM_PtyInputPiecesInOrder)
    ->Arg(16)
    ->Arg(4096)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
