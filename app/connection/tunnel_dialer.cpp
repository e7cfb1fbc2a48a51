#include "app/connection/tunnel_dialer.h"

#include <boost/asio/post.hpp>

#include "app/log/app_log.h"
#include "core/secure_random.h"

namespace korvel::app::conn {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "korvel_app_lib::tunnel";
}

TunnelEndpointHolder::~TunnelEndpointHolder() {
  // Closing tells every peer; nobody waits for it.
  asio::post(executor_, [endpoint = std::shared_ptr<tunnel::quic::QuicEndpoint>(
                             std::move(endpoint_))]() mutable { endpoint.reset(); });
}

Result<std::unique_ptr<tunnel::quic::QuicEndpoint>> bind_tunnel_endpoint(
    asio::any_io_executor executor, const std::optional<std::string>& relay_url, bool accept) {
  if (relay_url) {
    auto relay = tunnel::quic::parse_relay_url(*relay_url);
    if (!relay) return with_context("invalid tunnel relay URL", relay.error());
  }
  // This build dials only; an accepting endpoint is the stand-in node's.
  if (accept) return make_error("this endpoint only dials");
  Ed25519Seed seed{};
  crypto::random_bytes(seed);
  auto endpoint = tunnel::quic::QuicEndpoint::bind_dialer(executor, seed);
  if (!endpoint) {
    return with_context("the peer-to-peer endpoint could not be bound", endpoint.error());
  }
  return std::move(*endpoint);
}

Result<std::shared_ptr<TunnelEndpointHolder>> TunnelDialer::endpoint() {
  if (rebind_.exchange(false) && current_) {
    current_.reset();
    if (AppLog* log = log_.load()) {
      log->log(LogLevel::info, kTarget, "tunnel dialer: rebinding after a possible network change");
    }
  }
  if (current_) return current_;
  auto bound = bind_tunnel_endpoint(executor_, std::string(kDefaultTunnelRelayUrl), false);
  if (!bound) return with_context("failed to bind tunnel dialer endpoint", bound.error());
  current_ = std::make_shared<TunnelEndpointHolder>(executor_, std::move(*bound));
  return current_;
}

void TunnelDialer::notify_network_change() {
  rebind_.store(true);
  asio::post(executor_, [this] {
    if (auto current = current_) current->endpoint().network_changed();
  });
}

}  // namespace korvel::app::conn
