#pragma once

// The one tunnel endpoint every tunnel route of the process dials from: bound on first use,
// replaced after a possible network change (the rebind flag), and kept open by the connections
// made through it until the last of them ends.

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "tunnel/quic/endpoint.h"

namespace korvel::app {
class AppLog;
}

namespace korvel::app::conn {

// The relay a node is assumed behind when its own is not known.
inline constexpr std::string_view kDefaultTunnelRelayUrl = "https://relay.korvel.dev:8443";

// Holds one bound endpoint; the last reference closes it, in a task of its own.
class TunnelEndpointHolder {
 public:
  TunnelEndpointHolder(boost::asio::any_io_executor executor,
                       std::unique_ptr<tunnel::quic::QuicEndpoint> endpoint)
      : executor_(executor), endpoint_(std::move(endpoint)) {}
  ~TunnelEndpointHolder();
  tunnel::quic::QuicEndpoint& endpoint() { return *endpoint_; }

 private:
  boost::asio::any_io_executor executor_;
  std::unique_ptr<tunnel::quic::QuicEndpoint> endpoint_;
};

// A fresh endpoint (a new id each time); with a relay URL, that relay only. Accepting endpoints
// register the tunnel's application protocols; a dialer registers none.
Result<std::unique_ptr<tunnel::quic::QuicEndpoint>> bind_tunnel_endpoint(
    boost::asio::any_io_executor executor, const std::optional<std::string>& relay_url,
    bool accept);

class TunnelDialer {
 public:
  TunnelDialer(boost::asio::any_io_executor executor, AppLog* log)
      : executor_(executor), log_(log) {}

  // The current endpoint, bound now when there is none or a rebind was asked for. Runs on the
  // network thread, which serialises every call; binding does not wait on the network.
  Result<std::shared_ptr<TunnelEndpointHolder>> endpoint();

  // The next call binds a fresh endpoint; connections already made keep theirs.
  void request_rebind() { rebind_.store(true); }
  // Sets the rebind flag and tells the current endpoint the network may have changed.
  void notify_network_change();

  void set_log(AppLog* log) { log_.store(log); }

  // Lets the current endpoint go (it closes once the connections made through it end); the next
  // call binds a fresh one. On the network thread.
  void release() { current_.reset(); }

 private:
  boost::asio::any_io_executor executor_;
  std::atomic<AppLog*> log_;
  std::shared_ptr<TunnelEndpointHolder> current_;
  std::atomic<bool> rebind_{false};
};

}  // namespace korvel::app::conn
