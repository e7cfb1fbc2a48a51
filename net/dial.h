#pragma once

// Opening a WebSocket to a node: TCP with no-delay, key-pinning TLS unless the host is loopback
// (or TLS is forced), then the upgrade at "/ws". A node whose key differs from the pin is refused
// inside the TLS handshake, before any WebSocket request or credential leaves the client.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/send_address.h"
#include "core/result/result.h"
#include "identity/identity.h"
#include "net/websocket.h"

namespace korvel::net {

struct DialTarget {
  // The host as name resolution takes it: no blanks around it, no brackets around an IPv6 one.
  std::string host;
  std::uint16_t port = 0;
  bool force_tls = false;
  // Only used with TLS.
  std::optional<identity::NodeKey> pin;
  // For the whole dial: name resolution, TCP, TLS and the upgrade together.
  std::chrono::milliseconds time_limit = std::chrono::seconds(15);
  // Who named the host: its addresses are judged by the send door (core/net/send_address.h) first.
  NamedBy named_by = NamedBy::user;
};

struct DialedWebSocket {
  WebSocket socket;
  bool tls = false;
  // The key the node presented; set for every TLS dial, never for a plain one.
  std::optional<identity::NodeKey> presented_key;
};

struct DialError {
  enum class Kind {
    identity_mismatch,  // the node presented `presented`, not the pinned `expected`
    timed_out,
    failed,
  };
  Kind kind = Kind::failed;
  std::string message;
  // The lower-level error under the message; empty when there is none.
  std::string cause;
  identity::NodeKey expected{};
  identity::NodeKey presented{};

  // The message and its cause joined by ": ".
  std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
};

// TLS unless `host` is loopback (core/loopback_host.h) or `force_tls`.
bool should_use_tls(std::string_view host, bool force_tls);

// "ws://host:port/ws" or "wss://..."; a bare IPv6 address gets brackets.
std::string node_websocket_url(std::string_view host, std::uint16_t port, bool tls);

boost::asio::awaitable<Result<DialedWebSocket, DialError>> dial_node_websocket(DialTarget target);

}  // namespace korvel::net
