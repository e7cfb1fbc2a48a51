// Any run of datagrams reaching a node's tunnel endpoint that is registered with a relay: each
// one as the endpoint's socket hands it over, from the relay or from another sender, through the
// relay wire and into QUIC. No crash, whatever the kinds, lengths and packets. Every sender is a
// socket of this process on 127.0.0.1, so whatever the endpoint answers stays on this machine.
//
// Input: datagrams one after another, each a byte whose low bit picks the sender (the relay or
// the other), a 2-byte big-endian length and that many bytes (cut short at the end of the input).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/tls.h"
#include "tunnel/quic/alpn.h"
#include "tunnel/quic/endpoint.h"

namespace {

using namespace korvel;

// A UDP socket on 127.0.0.1 that takes whatever is sent to it.
struct Sink {
  int fd = -1;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 18> address{};  // the relay wire's form: mapped IPv4, then the port

  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      fuzz::fail("cannot bind a loopback datagram socket");
    }
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
    address[10] = address[11] = 0xFF;
    address[12] = 127, address[15] = 1;
    address[16] = static_cast<std::uint8_t>(port >> 8);
    address[17] = static_cast<std::uint8_t>(port & 0xFF);
  }
  void drain() const {
    std::array<char, 65536> buffer;
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
  }
};

// A fixed key, so that inputs can name the endpoint's id:
// fdaaaf56720dc07d8b379c10cef5f58527a6a0e783eea79b8a3eb2538681f28f.
constexpr std::string_view kKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEICjlDy3Tl6H7kgUHouOXSMkUKOroPY9lw7tiq7DgyjAn\n"
    "-----END PRIVATE KEY-----\n";

struct Fixture {
  net::Ed25519KeyPair key = [] {
    auto made = net::Ed25519KeyPair::from_pem(kKey);
    if (!made) fuzz::fail("no key pair", made.error().full_text());
    return std::move(*made);
  }();
  Sink relay;
  Sink other;
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// Apart from the C entry: a coroutine lambda inside an extern "C" function gets one symbol for
// two of its parts from g++.
int run_input(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  boost::asio::io_context io;
  {
    auto endpoint = tunnel::quic::QuicEndpoint::bind_acceptor(io.get_executor(), f.key, "127.0.0.1",
                                                              0, {std::string(tunnel::kTunnelAlpn)},
                                                              [](tunnel::quic::StreamPair) {});
    if (!endpoint) fuzz::fail("cannot bind the endpoint", endpoint.error().full_text());
    tunnel::quic::QuicEndpoint& node = **endpoint;
    boost::asio::co_spawn(
        io,
        [&node, port = f.relay.port]() -> boost::asio::awaitable<void> {
          // Named, not a temporary of the co_await: g++ 12 destroys those twice.
          tunnel::quic::RelayUrl relay{"127.0.0.1", port};
          (void)co_await node.register_with_relay(
              std::move(relay), std::chrono::steady_clock::now() + std::chrono::hours(1));
        },
        boost::asio::detached);
    io.poll();
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= 3) {
      const Sink& from = rest[0] % 2 == 0 ? f.relay : f.other;
      const std::size_t length = std::min<std::size_t>(rest[1] << 8 | rest[2], rest.size() - 3);
      node.take_datagram(rest.subspan(3, length), from.address);
      rest = rest.subspan(3 + length);
      io.poll();
    }
  }
  io.poll();
  f.relay.drain();
  f.other.drain();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return run_input(data, size);
}
