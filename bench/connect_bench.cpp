// A command's whole conversation with a node on loopback: connect, prove the node's identity
// (TLS, first contact), authenticate, one request and its reply.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <sstream>

#include "client/connect/connect.h"
#include "net/tls.h"
#include "node/request.h"
#include "protocol/sessions.h"
#include "testnode/node.h"

namespace {

namespace asio = boost::asio;

// Starts one node for the whole run and then times full conversations with it. Node and client
// share one io_context on this thread, so neither moves unless the loop below runs its handlers.
void round_trips(benchmark::State& state, bool tls) {
  // known_nodes.toml goes to a private folder; a TLS first contact is proved every time.
  char folder[] = "/tmp/korvel-bench-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so folder has to be a writable
  // array.
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Set before the first connection; the 1 replaces a value left by an earlier run.
  setenv("XDG_CONFIG_HOME", folder, 1);
  asio::io_context io;
  korvel::testnode::NodeConfig config;
  config.token = "bench-token";
  if (tls) {
    auto key = korvel::net::Ed25519KeyPair::generate();
    if (!key) {
      state.SkipWithError("no key");
      return;
    }
    auto server = korvel::net::RpkServerConfig::create(*key);
    if (!server) {
      state.SkipWithError("no TLS configuration");
      return;
    }
    config.tls = *server;
  }
  auto node = korvel::testnode::TestNode::start(io.get_executor(), config);
  if (!node) {
    state.SkipWithError("the test node did not start");
    return;
  }
  const std::uint16_t port = node->port();
  std::ostringstream err;
  for (auto _ : state) {
    // Without this, the second iteration would find the node already known. A file that is not
    // there, as on the first pass, is no error.
    std::filesystem::remove(std::filesystem::path(folder) / "korvel" / "known_nodes.toml");
    bool ok = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const korvel::node::ConnectOptions options{tls, {}, std::chrono::seconds(10)};
          // Hides the outer node: inside the coroutine the name means the address to dial.
          const korvel::node::NodeAddress node{"localhost", port};
          auto c = co_await korvel::connect::connect_to_node(node, "bench-token", options, err);
          if (!c) co_return;
          korvel::ClientMessage request;
          request = korvel::ClientMessage::ListSessions{};
          if (!co_await c->send(request)) co_return;
          const korvel::node::Accepts listed = [](const korvel::ServerMessage& m) {
            return korvel::node::holds<korvel::ServerMessage::SessionList>(m);
          };
          auto reply =
              co_await korvel::node::ask_node(*c, nullptr, listed, &err, std::chrono::seconds(10),
                                              korvel::node::NodeErrors::answer);
          ok = static_cast<bool>(reply);
        },
        asio::detached);
    // Runs one handler at a time and stops as soon as the reply has set ok.
    while (!ok && io.run_one() != 0) {
    }
    if (!ok) {
      state.SkipWithError("a round trip failed");
      // Breaks instead of returning, so that the folder is still removed below.
      break;
    }
    // Runs handlers that are already ready, without waiting for new ones, before the next
    // conversation begins.
    io.poll();
  }
  std::filesystem::remove_all(folder);
}

// Both variants share one body, so their difference is the cost of TLS.
void BM_ConnectRoundTripPlain(benchmark::State& state) {
  round_trips(state, false);
}
void BM_ConnectRoundTripTls(benchmark::State& state) {
  round_trips(state, true);
}
BENCHMARK(BM_ConnectRoundTripPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectRoundTripTls)->Unit(benchmark::kMicrosecond);

}  // namespace
