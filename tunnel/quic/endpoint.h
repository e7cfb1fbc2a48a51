#pragma once

// A QUIC endpoint of the tunnel on one UDP socket (ngtcp2 with GnuTLS). Its id is an Ed25519
// public key: an accepting endpoint (a node) serves it as its TLS raw public key, so a dialer
// that reaches it by id knows it holds the key. Packets go through a relay (relay_wire.h), whose
// address a dialer is given for each connection. Everything runs on the endpoint's executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/net/send_address.h"
#include "core/result/result.h"
#include "identity/ed25519_sign.h"
#include "identity/identity.h"
#include "tunnel/byte_stream.h"

namespace korvel::net {
class Ed25519KeyPair;
}

namespace korvel::tunnel::quic {

// Where a relay is: an http or https URL with a host and an optional port (8443 by default), and
// who named it: its address is judged by the send door (core/net/send_address.h) before any
// datagram goes to it.
struct RelayUrl {
  std::string host;
  std::uint16_t port = 8443;
  net::NamedBy named_by = net::NamedBy::user;
};
Result<RelayUrl> parse_relay_url(std::string_view text);

// One bidirectional stream; the connection lives while either half does.
struct StreamPair {
  std::shared_ptr<ByteSender> send;
  std::shared_ptr<ByteReceiver> receive;
};

class Connection;
class EndpointCore;

class QuicEndpoint {
 public:
  using Clock = std::chrono::steady_clock;
  using StreamHandler = std::function<void(StreamPair)>;

  // A dialer: any local port, a fresh id, accepts nothing.
  static Result<std::unique_ptr<QuicEndpoint>> bind_dialer(boost::asio::any_io_executor executor,
                                                           const Ed25519Seed& seed);
  // An accepting endpoint serving `key` on UDP host:port, with the application protocols it
  // accepts; every stream a dialer opens goes to `on_stream`.
  static Result<std::unique_ptr<QuicEndpoint>> bind_acceptor(boost::asio::any_io_executor executor,
                                                             const net::Ed25519KeyPair& key,
                                                             std::string host, std::uint16_t port,
                                                             std::vector<std::string> alpns,
                                                             StreamHandler on_stream);
  // Closes every connection (telling the peers) and the socket.
  ~QuicEndpoint();

  const identity::NodeKey& id() const;
  std::uint16_t local_port() const;

  // Registers with the relay and keeps the registration fresh; completes once the relay has
  // confirmed it, or fails at the deadline.
  boost::asio::awaitable<Status<>> register_with_relay(RelayUrl relay, Clock::time_point deadline);

  // A connection to the endpoint `node` through `relay`, its TLS handshake done and the node's
  // key checked against its id.
  boost::asio::awaitable<Result<std::shared_ptr<Connection>>> connect(identity::NodeKey node,
                                                                      RelayUrl relay,
                                                                      std::string alpn,
                                                                      Clock::time_point deadline);

  // The network may have changed: every connection probes its path at once.
  void network_changed();

  // One datagram taken as if the socket had just received it from `from` (a sender in the relay
  // wire's address form), then what it leads to sent. On the endpoint's executor only.
  void take_datagram(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 18> from);

 private:
  explicit QuicEndpoint(std::shared_ptr<EndpointCore> core);
  std::shared_ptr<EndpointCore> core_;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual boost::asio::awaitable<Result<StreamPair>> open_stream(
      std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace korvel::tunnel::quic
