#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "core/secure_random.h"
#include "net/tls.h"
#include "tests/tunnel/pipe.h"
#include "tunnel/pump.h"
#include "tunnel/quic/alpn.h"
#include "tunnel/quic/endpoint.h"
#include "tunnel/quic/relay_wire.h"

namespace korvel::tunnel {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = TunnelMessage::Kind;

// A node's endpoint and a dialer on one loopback io_context; the node pumps every stream it
// is given and keeps what arrives.
struct Loopback {
  boost::asio::io_context io;
  net::Ed25519KeyPair key = *net::Ed25519KeyPair::generate();
  std::vector<std::unique_ptr<TunnelStream>> accepted;
  std::unique_ptr<quic::QuicEndpoint> node = *quic::QuicEndpoint::bind_acceptor(
      io.get_executor(), key, "127.0.0.1", 0, {std::string(kTunnelAlpn)},
      [this](quic::StreamPair pair) {
        accepted.push_back(
            spawn_tunnel_pump(io.get_executor(), std::move(pair.send), std::move(pair.receive)));
      });
  std::unique_ptr<quic::QuicEndpoint> dialer = [this] {
    Ed25519Seed seed{};
    crypto::random_bytes(seed);
    return std::move(*quic::QuicEndpoint::bind_dialer(io.get_executor(), seed));
  }();
  quic::RelayUrl self{"127.0.0.1", node->local_port()};

  Result<std::shared_ptr<quic::Connection>> connect(const identity::NodeKey& id) {
    return testing::run_bounded(io, dialer->connect(id, self, std::string(kTunnelAlpn),
                                                    Clock::now() + std::chrono::seconds(5)));
  }
  std::unique_ptr<TunnelStream> open(quic::Connection& connection) {
    auto pair =
        testing::run_bounded(io, connection.open_stream(Clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(pair.ok());
    return spawn_tunnel_pump(io.get_executor(), std::move(pair->send), std::move(pair->receive));
  }
  std::optional<TunnelMessage> next(TunnelStream& stream) {
    auto item = testing::run_bounded(io, stream.next(Clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(item.ok()) << item.error().message;
    return item.ok() ? *item : std::nullopt;
  }
};

TEST(QuicTunnel, MessagesBothWaysAndTheCloseWhenTheDialerDropsItsStream) {
  Loopback l;
  auto connection = l.connect(l.key.public_key());
  ASSERT_TRUE(connection.ok()) << connection.error().full_text();
  auto client = l.open(**connection);
  connection->reset();
  ASSERT_TRUE(testing::run_bounded(l.io, client->send({Kind::text, "hello node"})).ok());
  const std::string big(1 << 20, 'b');  // larger than one packet, smaller than a window
  ASSERT_TRUE(testing::run_bounded(l.io, client->send({Kind::binary, big})).ok());
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (l.accepted.empty() && Clock::now() < deadline)
    l.io.run_one_for(std::chrono::milliseconds(50));
  ASSERT_EQ(l.accepted.size(), 1u);
  TunnelStream& server = *l.accepted.front();
  EXPECT_EQ(l.next(server), (TunnelMessage{Kind::text, "hello node"}));
  EXPECT_EQ(l.next(server), (TunnelMessage{Kind::binary, big}));
  ASSERT_TRUE(testing::run_bounded(l.io, server.send({Kind::text, "hello dialer"})).ok());
  EXPECT_EQ(l.next(*client), (TunnelMessage{Kind::text, "hello dialer"}));
  client.reset();
  EXPECT_EQ(l.next(server), (TunnelMessage{Kind::close, ""}));
  EXPECT_EQ(l.next(server), std::nullopt);
}

// A relay that lies: it hands the dialer's packets for `claimed` to the node and the node's
// answers back as if they came from `claimed`.
boost::asio::awaitable<void> lying_relay(boost::asio::ip::udp::socket& socket,
                                         boost::asio::ip::udp::endpoint node,
                                         identity::NodeKey node_id, identity::NodeKey claimed) {
  std::vector<std::uint8_t> buffer(65536);
  std::optional<boost::asio::ip::udp::endpoint> dialer;
  for (;;) {
    boost::asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket.async_receive_from(
        boost::asio::buffer(buffer), from, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    auto parsed = relay::parse({buffer.data(), n});
    if (!parsed || parsed->body.size() <= relay::kIdSize) continue;
    const auto packet = parsed->body.subspan(relay::kIdSize);
    const bool from_node = from == node;
    if (!from_node) dialer = from;
    if (!dialer) continue;
    const std::string out = from_node ? relay::datagram(relay::Kind::from_node, claimed, packet)
                                      : relay::datagram(relay::Kind::to_node, node_id, packet);
    boost::system::error_code ignored;
    socket.send_to(boost::asio::buffer(out), from_node ? *dialer : node, 0, ignored);
  }
}

TEST(QuicTunnel, AKeyOtherThanTheIdIsRefusedInTheHandshake) {
  Loopback l;
  auto other = *net::Ed25519KeyPair::generate();
  boost::asio::ip::udp::socket socket(
      l.io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  boost::asio::co_spawn(
      l.io,
      lying_relay(socket, {boost::asio::ip::make_address("127.0.0.1"), l.node->local_port()},
                  l.key.public_key(), other.public_key()),
      boost::asio::detached);
  l.self.port = socket.local_endpoint().port();
  auto connection = l.connect(other.public_key());
  ASSERT_FALSE(connection.ok());
  EXPECT_NE(connection.error().full_text().find("not its id"), std::string::npos)
      << connection.error().full_text();
  EXPECT_TRUE(l.accepted.empty());
}

// A relay at an address of a kind nothing is sent to is refused in words naming it, and the
// node hears nothing; a loopback relay is the user's to name, never a peer's.
TEST(QuicTunnel, ARelayAtAnAddressOfARefusedKindGetsNoDatagram) {
  Loopback l;
  struct Case {
    quic::RelayUrl relay;
    const char* refusal;
  };
  const Case cases[] = {
      {{"224.0.0.251", 5353, net::NamedBy::user},
       "cannot use the relay 224.0.0.251: refused to send to 224.0.0.251:5353: a multicast "
       "address"},
      {{"255.255.255.255", 8443, net::NamedBy::user},
       "cannot use the relay 255.255.255.255: refused to send to 255.255.255.255:8443: a "
       "broadcast address"},
      {{"127.0.0.1", l.node->local_port(), net::NamedBy::peer},
       "a loopback address, which a peer cannot mean"},
  };
  for (const auto& c : cases) {
    l.self = c.relay;
    auto connection = l.connect(l.key.public_key());
    ASSERT_FALSE(connection.ok()) << c.refusal;
    EXPECT_NE(connection.error().full_text().find(c.refusal), std::string::npos)
        << connection.error().full_text();
  }
  EXPECT_TRUE(l.accepted.empty());
  // The same loopback relay, named by the user, is used.
  l.self = {"127.0.0.1", l.node->local_port(), net::NamedBy::user};
  EXPECT_TRUE(l.connect(l.key.public_key()).ok());
}

}  // namespace
}  // namespace korvel::tunnel
