#pragma once

// The stand-in node daemon: a WebSocket server at "/ws" (plain, or TLS 1.3 with the node's
// Ed25519 raw public key) that answers the handshakes as a node does, plays scripted replies,
// and otherwise keeps a small live model of sessions and their terminal output.
//
// Per connection:
//   prove_identity  -> identity_proof: HMAC of the client's nonce under the node token (and the
//                      cluster token when there is one), bound to the key the node presents in
//                      TLS; a plain listener has no key and uses 32 zero bytes in its place;
//   auth            -> auth_result: success for the node token, the cluster token or the extra
//                      session token, else success false with "invalid token";
//   pair_start, pair_proof -> the pairing handshake (testnode/pairing.h); a right proof
//                      authenticates the connection;
//   anything else before a successful auth -> error "not authenticated";
// then, for each request, the fixture's replies for its type when it scripts that type, else:
//   keepalive -> keepalive_ack; user_active -> nothing; the requests about sessions -> what the
//   live model answers (testnode/session_replies.h); the requests about the node itself -> its
//   configuration (testnode/node_replies.h); anything else -> unsupported_request.
// The fixture may script prove_identity and auth too; the connection is still authenticated by
// the token check alone, whatever the scripted reply says.
//
// Once a connection is authenticated, every message it sends is written to the record first
// (testnode/recorder.h). Plain HTTP requests on the same port get the answers of
// testnode/http_answers.h, and are recorded too. push() sends a message or directive to every
// authenticated connection.
//
// Everything runs on the executor given to start(), which must be single-threaded (one
// io_context run by one thread).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"
#include "net/tls.h"
#include "testnode/fixture.h"
#include "testnode/http_answers.h"
#include "testnode/pairing.h"
#include "testnode/recorder.h"

namespace korvel::testnode {

inline constexpr std::string_view kDaemonVersion = "1.15.71-testnode";
inline constexpr std::string_view kPlatform = "windows";

struct NodeConfig {
  // An IP address or "localhost".
  std::string host = "127.0.0.1";
  // 0 picks a free port.
  std::uint16_t port = 0;
  std::string token;
  // Also accepted by auth, as a node accepts the credentials it issues to its sessions.
  std::optional<std::string> session_token;
  // When set, identity_proof carries a cluster_proof made with it, and auth accepts it.
  std::optional<std::string> cluster_token;
  // Null serves plain WebSocket.
  std::shared_ptr<const net::RpkServerConfig> tls;
  Fixture fixture;
  // Empty: a random UUID.
  std::string node_id;
  std::string node_name = "korvel-testnode";
  // Null: nothing is recorded.
  std::shared_ptr<Recorder> recorder;
  // Null: the connections are not counted.
  std::shared_ptr<Recorder> connection_recorder;
  // Null: the tokens of auth requests are not recorded.
  std::shared_ptr<Recorder> auth_recorder;
  bool answer_pings = true;
  // The token and the identity are filled in by start().
  HttpConfig http;
  // None: pairing is not enabled.
  std::optional<PairingSecret> pairing;
  PairingFault pairing_fault = PairingFault::none;
  // Set: the node is served over the QUIC tunnel too, with this key as its endpoint id, on UDP
  // at the listening address and port (and through the relay at tunnel_relay).
  std::shared_ptr<const net::Ed25519KeyPair> tunnel_key;
  std::optional<std::string> tunnel_relay;
};

class TestNode {
 public:
  class Impl;

  // Listens and starts accepting; fails when the address cannot be bound.
  static Result<TestNode> start(const boost::asio::any_io_executor& executor, NodeConfig config);

  TestNode(TestNode&&) noexcept;
  TestNode& operator=(TestNode&&) noexcept;
  // Stops the node.
  ~TestNode();

  std::uint16_t port() const;
  // "127.0.0.1:PORT", or "[::1]:PORT" for an IPv6 address.
  std::string address() const;
  // The key served over TLS; none for a plain node.
  std::optional<identity::NodeKey> identity() const;
  // The tunnel endpoint's id; none without a tunnel.
  std::optional<identity::NodeKey> tunnel_id() const;
  // Registers the tunnel endpoint with the configured relay, within `limit`. Run on the node's
  // executor.
  boost::asio::awaitable<Status<>> register_tunnel(std::chrono::milliseconds limit);
  const std::string& node_id() const;

  // Sends a pushed reply to every authenticated connection, one after the other; a sleep waits
  // once, a close ends every connection. Run on the node's executor.
  boost::asio::awaitable<void> push(const Reply& reply);

  // Stops accepting and ends every connection (with a close frame, bounded by a short wait for
  // the peer's). Run on the node's executor; the executor's work then drains by itself.
  void stop();

 private:
  explicit TestNode(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::testnode
